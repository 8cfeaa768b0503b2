// The program: the help, the version or a usage error answered on the terminal; otherwise
// locale and toolkit look first, then the one main window until it is closed. One optional
// argument, a picture path, is loaded as a drop would load it.
#include "app/WMain.h"
#include "app/command_line.h"
#include "app/startup.h"
#include "platform/arguments.h"
#include "platform/isolated_work.h"
#include "widgets/image_viewer.h"

#include <string>

int main(int argc, char** argv) {
  runIsolatedChildIfAsked(argc, argv);
  std::vector<std::string> arguments = programArguments(argc, argv);
  int exitCode = 0;
  // Before the toolkit, which would ask for a display that a terminal may not have.
  if (answerCommandLine(arguments, stdout, stderr, exitCode)) return exitCode;
  applySystemLanguage();
  setupToolkit();
  WMain* main = new WMain(static_cast<int>(arguments.size()), argumentPointers(arguments).data());
  // File managers may hand over a relative name; the window keeps the picture's folder, so
  // the name is made absolute against the folder the program was started in.
  if (arguments.size() > 1) main->onDrop(main->viewer, absolutePath(arguments[1].c_str()).c_str());
  const int result = main->run();
  // The destructor waits for the running jobs and writes the settings.
  delete main;
  return result;
}
