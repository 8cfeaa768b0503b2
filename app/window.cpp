// The main window's life: construction in its fixed order, the event loop, the shutdown
// that waits for the jobs before the settings are written, and the idle listener slots.
#include "app/WMain.h"

#include "config/config_loader.h"
#include "imaging/image.h"
#include "platform/clipboard.h"
#include "platform/folders.h"
#include "platform/window_icons.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <cstdio>

namespace {

constexpr int initialWidth = 790;
constexpr int initialHeight = 440;
constexpr int topBarHeight = 50;

// The window's own look, which the top bar copies onto the widgets that share it.
constexpr Fl_Color windowColour = 0x33333300;
constexpr Fl_Color windowLabelColour = 0xFFFFFF00;
constexpr Fl_Font windowLabelFont = FL_FREE_FONT;
constexpr int windowLabelSize = 12;

}  // namespace

WMain::WMain(int, char**) {
  // Enables worker threads; the main thread keeps the lock except while the event loop
  // waits, so every callback runs with it held.
  Fl::lock();
  loadStoredState();
  userProfileDir = userHomeDir();

  std::snprintf(title, sizeof title, "%s v.%s", productName, productVersion);
  window = new Fl_Double_Window(initialWidth, initialHeight, title);
  window->color(windowColour);
  window->labelcolor(windowLabelColour);
  window->labelfont(windowLabelFont);
  window->labelsize(windowLabelSize);

  viewer = new Fl_ImageViewer(0, 0, initialWidth, initialHeight);
  viewer->notifier(this);
  buildTopBar();
  viewer->setCoveredTop(topBarHeight);
  // The empty resizable part below the bar keeps the bar at its height while the
  // viewer, which spans the whole window, stretches both ways.
  clientGroup = new Fl_Group(0, topBarHeight, initialWidth, initialHeight - topBarHeight);
  clientGroup->end();
  clientGroup->hide();
  window->end();
  window->resizable(clientGroup);
  window->size_range(initialWidth, initialHeight);

  restoreGeometry();
  window->show();
  buildPopupMenu();
  takeWindowKeys();
  setWindowIcons(window);
}

WMain::~WMain() {
  releaseWindowKeys();
  // A whole repaint asked for by a clipped one (topbar.cpp).
  Fl::remove_timeout(repaintWindow, this);
  // A live preview still waiting for the pause after typing.
  Fl::remove_timeout(liveTimeout, this);
  stopAllJobs();
  // A title asked for by the last save may still wait for the loop, which will not run
  // for this window again.
  dropTitleRequest();
  storeState();
  // After the settings, so a slow clipboard manager cannot cost them.
  handClipboardToManager();
  // The widgets would go with the process; deleting them here lets a process (the
  // tests) open the window again without leaking the previous one.
  if (modeChoice) {
    delete modeChoice->image();
    modeChoice->image(nullptr);
  }
  delete window;
  releaseImage(backdropPicture);
  releaseImage(sourcePicture);
  releaseImage(resultPicture);
  // Balances the constructor's lock, so a later window's event loop releases it fully.
  Fl::unlock();
}

int WMain::run() { return window ? Fl::run() : 0; }

void WMain::onMouseMove(Fl_Widget*, int, int, int) {}

void WMain::onClick(Fl_Widget*, int, int, int) {}

void WMain::onKey(Fl_Widget*, uint16_t, int, int, int) {}
