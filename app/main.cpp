// The program: locale and toolkit look first, then the one main window until it is
// closed. Nothing is taken from the command line.
#include "app/WMain.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  applySystemLanguage();
  setupToolkit();
  WMain* main = new WMain(argc, argv);
  const int result = main->run();
  // The destructor waits for the running jobs and writes the settings.
  delete main;
  return result;
}
