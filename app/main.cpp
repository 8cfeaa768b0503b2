// The program: locale and toolkit look first, then the one main window until it is
// closed. One optional argument, a picture path, is loaded as a drop would load it.
#include "app/WMain.h"
#include "app/startup.h"
#include "widgets/image_viewer.h"

#include <limits.h>
#include <stdlib.h>

#include <string>

namespace {

// File managers may hand over a relative name; the window keeps the picture's folder, so
// the name is made absolute against the folder the program was started in.
std::string absolutePath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

}  // namespace

int main(int argc, char** argv) {
  applySystemLanguage();
  setupToolkit();
  WMain* main = new WMain(argc, argv);
  if (argc > 1)
    main->onDrop(main->viewer, absolutePath(argv[1]).c_str());
  const int result = main->run();
  // The destructor waits for the running jobs and writes the settings.
  delete main;
  return result;
}
