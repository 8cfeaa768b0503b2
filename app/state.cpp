// What the window takes from the settings store at start-up (folder, geometry, screen,
// operator) and gives back at shutdown.
#include "app/WMain.h"

#include "config/config_loader.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>

namespace {

// Where a window goes when its stored screen is no longer there.
constexpr int fallbackX = 20;
constexpr int fallbackY = 20;

}  // namespace

void WMain::loadStoredState() {
  config = new ConfigLoader();
  config->loadConfig();
  lastDir = config->getLastPath();
}

void WMain::restoreGeometry() {
  // Fills the parameter fields from the store as if the user had picked the operator.
  modeChoice->do_callback();
  int32_t x = fallbackX, y = fallbackY, w = 0, h = 0, screen = 0;
  if (config) config->getWindowPos(x, y, w, h, screen);
  if (screen >= Fl::screen_count()) {
    x = fallbackX;
    y = fallbackY;
  }
  // The window is still at its initial size, which is also its smallest.
  window->resize(x, y, std::max<int>(w, window->w()), std::max<int>(h, window->h()));
}

void WMain::storeState() {
  if (!config) return;
  config->setLastMode(modeChoice ? modeChoice->value() : -1);
  // Fl::screen_num gives 0 when no screen holds the corner.
  const int screen = Fl::screen_num(window->x(), window->y());
  config->setWindowPos(window->x(), window->y(), window->w(), window->h(), screen);
  config->saveConfig();
  delete config;
  config = nullptr;
}
