// What the window takes from the settings store at start-up (folder, geometry, screen,
// operator, histogram, live preview) and gives back at shutdown.
#include "app/WMain.h"

#include "config/config_loader.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>

namespace {

// Where a window goes when its stored screen is no longer there.
constexpr int fallbackX = 20;
constexpr int fallbackY = 20;

// Fits one axis of the stored geometry into the work area's: the length at least the
// smallest and at most the area's, the start where the whole length stays inside. The
// smallest wins on a screen too small for it, the window then starting at the area's edge.
void fitSpan(int32_t& start, int32_t& length, int smallest, int areaStart, int areaLength) {
  length = std::clamp<int32_t>(length, smallest, std::max(smallest, areaLength));
  start =
      std::clamp<int32_t>(start, areaStart, std::max(areaStart, areaStart + areaLength - length));
}

}  // namespace

void WMain::loadStoredState() {
  config = new ConfigLoader();
  config->loadConfig();
  lastDir = config->getLastPath();
  livePreview = config->getLivePreview();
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
  if (screen < 0 || screen >= Fl::screen_count()) screen = 0;
  // A size beyond the screen (a damaged or edited file) would give a window the system cuts
  // to its own limit and never fills; one off the screen could not be reached.
  int areaX = 0, areaY = 0, areaW = 0, areaH = 0;
  Fl::screen_work_area(areaX, areaY, areaW, areaH, screen);
  // The window is still at its initial size, which is also its smallest.
  fitSpan(x, w, window->w(), areaX, areaW);
  fitSpan(y, h, window->h(), areaY, areaH);
  window->resize(x, y, w, h);
  if (config) viewer->showHistogram(config->getHistogramShown());
}

void WMain::storeState() {
  if (!config) return;
  config->setLastMode(modeChoice ? modeChoice->value() : -1);
  if (viewer) config->setHistogramShown(viewer->histogramShown());
  // Fl::screen_num gives 0 when no screen holds the corner.
  const int screen = Fl::screen_num(window->x(), window->y());
  config->setWindowPos(window->x(), window->y(), window->w(), window->h(), screen);
  config->saveConfig();
  delete config;
  config = nullptr;
}
