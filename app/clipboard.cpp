// The copy command: the result at the size the settings ask for, placed on the
// clipboard and confirmed by a message that closes itself.
#include "app/WMain.h"
#include "app/toolkit_lock.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "imaging/rescale.h"
#include "platform/clipboard.h"
#include "platform/timed_message.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

namespace {

// Longest side the scaled policy lets through.
constexpr unsigned maxCopySide = 2048;

// Size policy 1: the width rule first, so a picture wider than the limit is scaled by
// its width alone even when its height stays above it.
Fl_RGB_Image* scaledForClipboard(const Fl_RGB_Image* picture) {
  const unsigned w = static_cast<unsigned>(picture->w());
  const unsigned h = static_cast<unsigned>(picture->h());
  double scale = 1.0;
  if (w > maxCopySide)
    scale = static_cast<double>(maxCopySide) / w;
  else if (h > maxCopySide)
    scale = static_cast<double>(maxCopySide) / h;
  return rescale(picture, static_cast<unsigned>(w * scale), static_cast<unsigned>(h * scale),
                 filterBilinear);
}

Fl_RGB_Image* pictureToCopy(const Fl_RGB_Image* picture, int policy) {
  if (policy == 0)
    return static_cast<Fl_RGB_Image*>(
        const_cast<Fl_RGB_Image*>(picture)->copy(picture->w(), picture->h()));
  if (policy == 1) return scaledForClipboard(picture);
  return nullptr;
}

}  // namespace

void WMain::copyToClipboard() {
  window->cursor(FL_CURSOR_WAIT);
  showState(barCopying);
  window->redraw();
  {
    const ToolkitLock lock;
    const int policy = config ? config->getResizeCopy() : 1;
    Fl_RGB_Image* picture = resultPicture ? pictureToCopy(resultPicture, policy) : nullptr;
    if (picture) {
      if (pictureToClipboard(picture))
        showTimedMessage(
            window,
            "Current image copied to clipboard.\n(It will automatically closed in 3 seconds)",
            "Notify", 3000);
      releaseImage(picture);
    }
    showState(restingState());
    window->redraw();
  }
  Fl::awake();
  window->cursor(FL_CURSOR_DEFAULT);
}
