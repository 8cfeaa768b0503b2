// The program: locale and toolkit look first, then the one main window until it is
// closed. One optional argument, a picture path, is loaded as a drop would load it.
#include "app/WMain.h"
#include "app/startup.h"
#include "platform/arguments.h"
#include "widgets/image_viewer.h"

#include <string>

int main(int argc, char** argv) {
  applySystemLanguage();
  setupToolkit();
  std::vector<std::string> arguments = programArguments(argc, argv);
  WMain* main = new WMain(static_cast<int>(arguments.size()), argumentPointers(arguments).data());
  // File managers may hand over a relative name; the window keeps the picture's folder, so
  // the name is made absolute against the folder the program was started in.
  if (arguments.size() > 1) main->onDrop(main->viewer, absolutePath(arguments[1].c_str()).c_str());
  const int result = main->run();
  // The destructor waits for the running jobs and writes the settings.
  delete main;
  return result;
}
