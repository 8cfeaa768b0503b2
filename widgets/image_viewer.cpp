// The image viewer: the copy it keeps, the fit to the widget's width or height, the
// paint (black background, centred picture, overlay) and the table of reported events.
#include "widgets/image_viewer.h"

#include "imaging/image.h"
#include "imaging/rescale.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <cstdlib>
#include <cstring>

namespace {

// trunc(side × ratio) in single precision. A product that no unsigned side can hold
// (a thin strip fitted across a wide viewer) gives 0, which paints nothing, instead of
// a wrapped-around size.
unsigned fittedSide(int side, float ratio) {
  const float product = static_cast<float>(side) * ratio;
  if (!(product >= 0.0f && product < 4294967296.0f)) return 0;
  return static_cast<unsigned>(product);
}

}  // namespace

Fl_ImageViewer::Fl_ImageViewer(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {
  box(FL_NO_BOX);
  color(FL_BLACK);
  labelcolor(FL_WHITE);
  type(0);
}

Fl_ImageViewer::~Fl_ImageViewer() {
  releaseImage(scaled_);
  releaseImage(source_);
  releaseImage(histogram_);
}

void Fl_ImageViewer::setImage(Fl_RGB_Image* picture, int mode) {
  if (!picture) return;
  settingImage_ = true;
  releaseImage(scaled_);
  releaseImage(source_);
  releaseImage(histogram_);
  source_ = static_cast<Fl_RGB_Image*>(picture->copy(picture->w(), picture->h()));
  // A copy without pixels counts as failed: there would be nothing to fit, count or paint.
  if (pixelBytesOf(source_) == 0) releaseImage(source_);
  settingImage_ = false;
  if (!source_) return;
  // Checked first because clearing a label requests a repaint, and setImage requests none.
  if (label()) label(nullptr);
  fitMode = mode == 1 ? 1 : 0;
  refit();
}

void Fl_ImageViewer::refit() {
  if (!source_ || rescaling_) return;
  if (fitMode == 1) fitToRatio(static_cast<float>(h()) / static_cast<float>(source_->h()));
  else fitToRatio(static_cast<float>(w()) / static_cast<float>(source_->w()));
}

void Fl_ImageViewer::fitToRatio(float ratio) {
  rescaling_ = true;
  releaseImage(scaled_);
  scaled_ = rescale(source_, fittedSide(source_->w(), ratio), fittedSide(source_->h(), ratio),
                    filterCode);
  rescaling_ = false;
}

void Fl_ImageViewer::resize(int x, int y, int w, int h) {
  Fl_Box::resize(x, y, w, h);
  refit();
  redraw();
}

void Fl_ImageViewer::draw() {
  if (settingImage_ || drawing_) return;
  drawing_ = true;
  // Recursive on the main thread, which already holds it inside the event loop; it keeps
  // a worker from swapping the pictures halfway through a paint.
  Fl::lock();
  fl_push_clip(x(), y(), w(), h());
  const Fl_Color ink = fl_color();
  fl_rectf(x(), y(), w(), h(), color());
  // Division truncates toward zero, so an odd margin or overflow puts its extra pixel
  // on the right or bottom.
  if (scaled_ && !rescaling_)
    scaled_->draw(x() + (w() - scaled_->w()) / 2, y() + (h() - scaled_->h()) / 2);
  if (histogram_) histogram_->draw(x(), y() + h() - histogram_->h());
  Fl_Box::draw();
  fl_color(ink);
  fl_pop_clip();
  Fl::unlock();
  // After the unlock and before the flag clears, so a repaint asked for here is queued, not nested.
  if (notifier_) notifier_->onDrawn();
  drawing_ = false;
}

int Fl_ImageViewer::handle(int event) {
  const int answer = Fl_Box::handle(event);
  switch (event) {
  case FL_PUSH:
    take_focus();
    return answer;
  case FL_RELEASE:
    if (source_ && notifier_) {
      const int ex = Fl::event_x() - x();
      const int ey = Fl::event_y() - y();
      notifier_->onClick(this, ex < 0 ? 0 : ex, ey < 0 ? 0 : ey, Fl::event_button());
    }
    return answer;
  case FL_LEAVE:
    if (notifier_) notifier_->onMouseMove(this, 0, 0, 0);
    return answer;
  case FL_MOVE:
    if (notifier_) notifier_->onMouseMove(this, Fl::event_x() - x(), Fl::event_y() - y(), 1);
    return answer;
  case FL_KEYDOWN:
    if (notifier_) {
      const int state = Fl::event_state();
      notifier_->onKey(this, static_cast<uint16_t>(Fl::event_key() & 0xFFFF), state & FL_SHIFT,
                       state & FL_CTRL, state & FL_ALT);
    }
    return 1;
  case FL_MOUSEWHEEL:
    if (notifier_) notifier_->onKey(this, FL_MOUSEWHEEL, Fl::event_dx(), Fl::event_dy(), 0);
    return answer;
  case FL_PASTE:
    if (!notifier_) return 0;
    reportPaste();
    return 1;
  case FL_DND_ENTER:
  case FL_DND_DRAG:
  case FL_DND_LEAVE:
  case FL_DND_RELEASE:
    // Answering these is what makes the toolkit deliver a drop as FL_PASTE.
    return notifier_ ? 1 : 0;
  default:
    return answer;
  }
}

void Fl_ImageViewer::reportPaste() {
  // The listener may run the event loop, which replaces the event text under it.
  const char* text = Fl::event_text();
  char* copy = text ? strdup(text) : nullptr;
  if (!copy) return;
  notifier_->onDrop(this, copy);
  free(copy);
}
