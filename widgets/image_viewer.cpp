// The image viewer: the copy it keeps, the start fit to the widget's width or height, the
// other views (whole picture, zoom, pan, the held or split comparison picture), the overlays,
// the paint and the table of reported events.
#include "widgets/image_viewer.h"

#include "imaging/image.h"
#include "imaging/rescale.h"
#include "platform/parallel.h"
#include "widgets/clipping_warning.h"
#include "widgets/histogram.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The labels sit below the window's 50-pixel top bar, which covers the viewer's top.
constexpr int beforeLabelTop = 60;
constexpr int beforeLabelMargin = 10;
// A press this close to the divider's column drags the divider instead of the picture.
constexpr int dividerGrab = 4;
constexpr Fl_Color dividerColour = 0xDDDDDD00;

// trunc(side × ratio) in single precision. A product that no unsigned side can hold
// (a thin strip fitted across a wide viewer) gives 0, which paints nothing, instead of
// a wrapped-around size.
unsigned fittedSide(int side, float ratio) {
  const float product = static_cast<float>(side) * ratio;
  if (!(product >= 0.0f && product < 4294967296.0f)) return 0;
  return static_cast<unsigned>(product);
}

// Half up everywhere, so moving the source by whole pixels moves its screen span by
// exactly as many: at 100 % every source pixel then lands on one screen pixel.
int roundHalfUp(double value) { return static_cast<int>(std::floor(value + 0.5)); }

// One axis of a view: source pixels first … first + count − 1 cover the screen pixels
// from … from + length − 1 (relative to the viewer).
struct AxisSpan {
  unsigned first = 0, count = 0;
  int from = 0, length = 0;
};

// The source pixels of one axis that reach the viewer when the picture's side of `side`
// pixels spans `extent` screen pixels from `start`; empty when none do.
AxisSpan visibleSpan(int side, double start, double extent, int viewerSide) {
  if (side <= 0 || !(extent > 0.0)) return {};
  const double scale = extent / side;
  const double low = std::max(0.0, -start / scale);
  const double high = std::min<double>(side, (viewerSide - start) / scale);
  if (!(high > low)) return {};
  const unsigned first = static_cast<unsigned>(std::floor(low));
  const unsigned last =
      std::min(static_cast<unsigned>(side), static_cast<unsigned>(std::ceil(high)));
  AxisSpan span;
  span.from = roundHalfUp(start + first * scale);
  span.length = roundHalfUp(start + last * scale) - span.from;
  if (span.length <= 0 || last <= first) return {};
  span.first = first;
  span.count = last - first;
  return span;
}

// The source rectangle resampled to its size on screen: box filter down, bilinear up.
// A band of whole rows is read in place; anything narrower is copied out first.
Fl_RGB_Image* resampleSpans(const Fl_RGB_Image* picture, const AxisSpan& across,
                            const AxisSpan& down) {
  if (across.count == 0 || down.count == 0) return nullptr;
  const int filter = across.length < static_cast<int>(across.count) ? filterBox : filterBilinear;
  const size_t depth = static_cast<size_t>(picture->d());
  const size_t rowBytes = static_cast<size_t>(picture->w()) * depth;
  const unsigned char* corner = pixelsOf(picture) + down.first * rowBytes + across.first * depth;
  if (across.count == static_cast<unsigned>(picture->w())) {
    const Fl_RGB_Image band(corner, picture->w(), static_cast<int>(down.count), picture->d());
    return rescale(&band, static_cast<unsigned>(across.length), static_cast<unsigned>(down.length),
                   filter);
  }
  PictureGuard crop(newPicture(across.count, down.count, picture->d()));
  if (!crop.get()) return nullptr;
  unsigned char* out = mutablePixelsOf(crop.get());
  const size_t cropRow = across.count * depth;
  const size_t cropBytes = cropRow * down.count;
#pragma omp parallel for schedule(static) num_threads(threadsFor(cropBytes))
  for (int64_t row = 0; row < static_cast<int64_t>(down.count); ++row)
    std::memcpy(out + static_cast<size_t>(row) * cropRow,
                corner + static_cast<size_t>(row) * rowBytes, cropRow);
  return rescale(crop.get(), static_cast<unsigned>(across.length),
                 static_cast<unsigned>(down.length), filter);
}

// Where a picture side of `extent` screen pixels starts in the area of `areaSide` pixels from
// `areaStart`: centred when it fits, else the wanted start held where no black shows past
// either edge.
double clampedStart(double wanted, double extent, int areaStart, int areaSide) {
  if (extent <= areaSide) return areaStart + (areaSide - extent) / 2.0;
  return std::min<double>(areaStart, std::max(areaStart + areaSide - extent, wanted));
}

// Bytes copied by all threads in slices of 1 MiB: one thread alone copies at a fraction of
// the memory's speed.
void copyBytes(unsigned char* to, const unsigned char* from, size_t bytes) {
  constexpr size_t slice = size_t(1) << 20;
  const int64_t slices = static_cast<int64_t>((bytes + slice - 1) / slice);
#pragma omp parallel for schedule(static) num_threads(threadsFor(bytes))
  for (int64_t s = 0; s < slices; ++s) {
    const size_t first = static_cast<size_t>(s) * slice;
    std::memcpy(to + first, from + first, std::min(slice, bytes - first));
  }
}

// Makes `held` the viewer's own copy of the picture's pixels, or null when the picture has
// none (a copy without pixels would leave nothing to fit, count or paint). A held picture
// of the same size and depth keeps its buffer, whose pages are mapped already.
void holdCopy(Fl_RGB_Image*& held, const Fl_RGB_Image* picture) {
  const size_t bytes = pixelBytesOf(picture);
  const bool sameShape = bytes != 0 && held && held->w() == picture->w() &&
                         held->h() == picture->h() && held->d() == picture->d();
  if (!sameShape) {
    releaseImage(held);
    if (bytes == 0) return;
    held = newPicture(static_cast<unsigned>(picture->w()), static_cast<unsigned>(picture->h()),
                      static_cast<unsigned>(picture->d()));
    if (!held) return;
  }
  copyBytes(mutablePixelsOf(held), pixelsOf(picture), bytes);
  held->uncache();
}

}  // namespace

Fl_RGB_Image* resampleForView(const Fl_RGB_Image* picture, const ViewFrame& frame, int& x, int& y) {
  const AxisSpan across = visibleSpan(picture->w(), frame.at.left, frame.at.width, frame.w);
  const AxisSpan down = visibleSpan(picture->h(), frame.at.top, frame.at.height, frame.h);
  x = across.from;
  y = down.from;
  return resampleSpans(picture, across, down);
}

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
  releaseImage(beforeScaled_);
  releaseImage(before_);
  releaseImage(warned_);
}

void Fl_ImageViewer::setImage(Fl_RGB_Image* picture, int mode) {
  if (!picture) return;
  settingImage_ = true;
  releaseImage(scaled_);
  releaseImage(histogram_);
  releaseImage(beforeScaled_);
  releaseImage(warned_);
  holdCopy(source_, picture);
  settingImage_ = false;
  if (!source_) return;
  // Checked first because clearing a label requests a repaint, and setImage requests none.
  if (label()) label(nullptr);
  fitMode = mode == 1 ? 1 : 0;
  view_ = View::startFit;
  dragging_ = false;
  refit();
}

void Fl_ImageViewer::replaceImage(Fl_RGB_Image* picture, int mode) {
  const bool sameShape = picture && source_ && picture->w() == source_->w() &&
                         picture->h() == source_->h() && picture->d() == source_->d();
  if (!sameShape) {
    setImage(picture, mode);
    return;
  }
  settingImage_ = true;
  releaseImage(scaled_);
  releaseImage(beforeScaled_);
  holdCopy(source_, picture);
  settingImage_ = false;
  if (source_) refit();
}

ViewFrame Fl_ImageViewer::frame() const {
  if (!source_) return {};
  return {placement(), w(), h()};
}

void Fl_ImageViewer::showPreview(Fl_RGB_Image* picture, const ViewFrame& madeFor, int x, int y) {
  if (!picture || rescaling_ || !source_ || !(frame() == madeFor)) {
    releaseImage(picture);
    return;
  }
  releaseImage(scaled_);
  scaled_ = picture;
  scaledX_ = x;
  scaledY_ = y;
}

void Fl_ImageViewer::setBeforeImage(const Fl_RGB_Image* picture) {
  settingImage_ = true;
  releaseImage(beforeScaled_);
  if (picture)
    holdCopy(before_, picture);
  else
    releaseImage(before_);
  settingImage_ = false;
  if (!before_) split_ = false;
  refreshBefore();
}

void Fl_ImageViewer::setCoveredTop(int rows) {
  rows = std::max(0, rows);
  if (rows == coveredTop_) return;
  coveredTop_ = rows;
  if (view_ == View::wholeFit) showView(View::wholeFit);
}

void Fl_ImageViewer::showHistogram(bool shown) {
  if (shown == histogramShown_) return;
  histogramShown_ = shown;
  redraw();
}

bool Fl_ImageViewer::splitShown() const { return split_ && source_ && before_; }

int Fl_ImageViewer::splitColumn() const {
  return std::clamp(roundHalfUp(splitAt_ * w()), 0, std::max(0, w()));
}

void Fl_ImageViewer::buildHistogram() {
  // Nothing to count keeps the overlay there is; a failed build leaves none.
  if (!hasColourPixels(source_)) return;
  releaseImage(histogram_);
  histogram_ = histogramOverlay(source_);
}

double Fl_ImageViewer::startFitZoom() const {
  if (fitMode == 1) return static_cast<float>(h()) / static_cast<float>(source_->h());
  return static_cast<float>(w()) / static_cast<float>(source_->w());
}

// The whole picture fits below the covered rows; a viewer no taller than them has none.
int Fl_ImageViewer::areaTop() const {
  return view_ == View::wholeFit && h() > coveredTop_ ? coveredTop_ : 0;
}

int Fl_ImageViewer::areaHeight() const { return h() > coveredTop_ ? h() - coveredTop_ : h(); }

double Fl_ImageViewer::wholeFitZoom() const {
  return std::min(static_cast<double>(w()) / source_->w(),
                  static_cast<double>(areaHeight()) / source_->h());
}

// From the whole picture in view (or 100 % for a picture smaller than the viewer) up to
// 800 % (or the start fit when a small picture's start fit is larger still).
double Fl_ImageViewer::clampedZoom(double zoom) const {
  const double lowest = std::min(1.0, wholeFitZoom());
  const double highest = std::max(maxViewerZoom, startFitZoom());
  return std::min(highest, std::max(lowest, zoom));
}

ViewPlacement Fl_ImageViewer::placement() const {
  if (view_ == View::startFit && scaled_)
    return {static_cast<double>(scaledX_), static_cast<double>(scaledY_),
            static_cast<double>(scaled_->w()), static_cast<double>(scaled_->h())};
  return {left_, top_, source_->w() * zoom_, source_->h() * zoom_};
}

void Fl_ImageViewer::refit() {
  if (!source_ || rescaling_) return;
  if (view_ == View::startFit) {
    fitToRatio(static_cast<float>(startFitZoom()));
  } else {
    zoom_ = view_ == View::wholeFit ? wholeFitZoom() : clampedZoom(zoom_);
    place(left_, top_);
  }
  refreshCompanions();
}

void Fl_ImageViewer::fitToRatio(float ratio) {
  rescaling_ = true;
  releaseImage(scaled_);
  scaled_ = rescale(source_, fittedSide(source_->w(), ratio), fittedSide(source_->h(), ratio),
                    filterCode);
  rescaling_ = false;
  zoom_ = ratio;
  // Division truncates toward zero, so an odd margin or overflow puts its extra pixel
  // on the right or bottom.
  scaledX_ = scaled_ ? (w() - scaled_->w()) / 2 : 0;
  scaledY_ = scaled_ ? (h() - scaled_->h()) / 2 : 0;
  left_ = scaledX_;
  top_ = scaledY_;
}

void Fl_ImageViewer::place(double left, double top) {
  left_ = clampedStart(left, source_->w() * zoom_, 0, w());
  top_ = clampedStart(top, source_->h() * zoom_, areaTop(), h() - areaTop());
  resampleVisible();
}

void Fl_ImageViewer::resampleVisible() {
  rescaling_ = true;
  releaseImage(scaled_);
  scaled_ = resampleForView(source_, {placement(), w(), h()}, scaledX_, scaledY_);
  rescaling_ = false;
}

void Fl_ImageViewer::showView(View view) {
  if (!source_ || rescaling_) return;
  view_ = view;
  refit();
  redraw();
}

// The source point under (px, py) stays there, unless the edges hold the picture back.
void Fl_ImageViewer::zoomAbout(double zoom, int px, int py) {
  if (!source_ || rescaling_) return;
  const ViewPlacement at = placement();
  // A viewer without area has no point to zoom about.
  if (!(at.width > 0.0 && at.height > 0.0)) return;
  const double next = clampedZoom(zoom);
  if (view_ == View::free && next == zoom_) return;
  zoom_ = next;
  view_ = View::free;
  place(px - (px - at.left) * (source_->w() * next) / at.width,
        py - (py - at.top) * (source_->h() * next) / at.height);
  refreshCompanions();
  redraw();
}

void Fl_ImageViewer::panBy(int dx, int dy) {
  if (!source_ || rescaling_) return;
  const ViewPlacement at = placement();
  const double left = clampedStart(at.left + dx, source_->w() * zoom_, 0, w());
  const double top = clampedStart(at.top + dy, source_->h() * zoom_, areaTop(), h() - areaTop());
  // Against an edge nothing moves, and the start fit stays as it is.
  if (std::fabs(left - at.left) < 0.5 && std::fabs(top - at.top) < 0.5) return;
  view_ = View::free;
  place(left, top);
  refreshCompanions();
  redraw();
}

bool Fl_ImageViewer::showingBefore() const {
  return source_ && before_ && (beforeKeyHeld_ || beforeButtonHeld_);
}

void Fl_ImageViewer::refreshBefore() {
  releaseImage(beforeScaled_);
  if (!showingBefore() && !splitShown()) return;
  // At the start view a picture of the shown one's size is fitted exactly as that one is,
  // so the two differ only where the operator changed them.
  const bool sameSize = before_->w() == source_->w() && before_->h() == source_->h();
  if (view_ == View::startFit && scaled_ && sameSize) {
    beforeScaled_ = rescale(before_, scaled_->w(), scaled_->h(), filterCode);
    beforeX_ = scaledX_;
    beforeY_ = scaledY_;
    return;
  }
  beforeScaled_ = resampleForView(before_, {placement(), w(), h()}, beforeX_, beforeY_);
}

// Made from the picture as painted, so it marks what the view shows at its zoom.
void Fl_ImageViewer::refreshWarning() {
  releaseImage(warned_);
  if (clipping_ && scaled_) warned_ = clippingWarning(scaled_);
}

void Fl_ImageViewer::refreshCompanions() {
  refreshBefore();
  refreshWarning();
}

void Fl_ImageViewer::setBeforeHeld(bool& hold, bool held) {
  const bool was = showingBefore();
  hold = held;
  if (showingBefore() == was) return;
  refreshBefore();
  redraw();
}

// Without a before picture there is nothing to split.
void Fl_ImageViewer::toggleSplit() {
  if (!source_ || !before_) return;
  split_ = !split_;
  if (!split_) showDividerCursor(false);
  refreshBefore();
  redraw();
}

void Fl_ImageViewer::toggleClipping() {
  clipping_ = !clipping_;
  refreshWarning();
  redraw();
}

bool Fl_ImageViewer::nearDivider(int column) const {
  return splitShown() && std::abs(column - splitColumn()) <= dividerGrab;
}

void Fl_ImageViewer::moveDivider(int column) {
  if (w() <= 0) return;
  splitAt_ = static_cast<double>(std::clamp(column, 0, w())) / w();
  redraw();
}

void Fl_ImageViewer::showDividerCursor(bool shown) {
  if (shown == dividerCursor_ || !window()) return;
  dividerCursor_ = shown;
  window()->cursor(shown ? FL_CURSOR_WE : FL_CURSOR_DEFAULT);
}

bool Fl_ImageViewer::actOnKey(int key) {
  switch (key) {
    case 's':
      toggleSplit();
      return true;
    case 'h':
      showHistogram(!histogramShown_);
      return true;
    case 'w':
      toggleClipping();
      return true;
    case 'f':
      showView(View::wholeFit);
      return true;
    case '0':
    case FL_KP + '0':
      showView(View::startFit);
      return true;
    case '1':
    case FL_KP + '1': {
      const bool inside = Fl::event_inside(this);
      zoomAbout(1.0, inside ? Fl::event_x() - x() : w() / 2,
                inside ? Fl::event_y() - y() : h() / 2);
      return true;
    }
    case 'b':
      setBeforeHeld(beforeKeyHeld_, true);
      return true;
    default:
      return false;
  }
}

bool Fl_ImageViewer::pressButton(int button) {
  if (button == FL_LEFT_MOUSE) {
    draggingDivider_ = nearDivider(Fl::event_x() - x());
    dragging_ = !draggingDivider_;
    dragX_ = Fl::event_x();
    dragY_ = Fl::event_y();
    return true;
  }
  if (button != FL_MIDDLE_MOUSE) return false;
  setBeforeHeld(beforeButtonHeld_, true);
  return true;
}

void Fl_ImageViewer::resize(int x, int y, int w, int h) {
  Fl_Box::resize(x, y, w, h);
  refit();
  redraw();
}

// A label box with its right end (endsAtEdge) or its left end a margin away from `edge`.
void Fl_ImageViewer::drawLabel(const char* text, int edge, bool endsAtEdge) {
  fl_font(labelfont(), 12);
  int textW = 0, textH = 0;
  fl_measure(text, textW, textH, 0);
  const int boxW = textW + 12;
  const int boxH = textH + 6;
  const int boxX = endsAtEdge ? edge - boxW - beforeLabelMargin : edge + beforeLabelMargin;
  const int boxY = y() + beforeLabelTop;
  fl_color(fl_rgb_color(32, 32, 32));
  fl_rectf(boxX, boxY, boxW, boxH);
  fl_color(labelcolor());
  fl_draw(text, boxX, boxY, boxW, boxH, FL_ALIGN_CENTER, nullptr, 0);
}

// Each side is clipped to its own columns, the divider and the labels on top.
void Fl_ImageViewer::drawSplit(Fl_RGB_Image* result) {
  const int column = x() + splitColumn();
  fl_push_clip(x(), y(), column - x(), h());
  if (beforeScaled_) beforeScaled_->draw(x() + beforeX_, y() + beforeY_);
  drawLabel("before", column - splitDividerWidth / 2, true);
  fl_pop_clip();
  fl_push_clip(column, y(), x() + w() - column, h());
  if (result) result->draw(x() + scaledX_, y() + scaledY_);
  drawLabel("after", column + splitDividerWidth / 2, false);
  fl_pop_clip();
  fl_color(dividerColour);
  fl_rectf(column - splitDividerWidth / 2, y(), splitDividerWidth, h());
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
  const bool before = showingBefore();
  Fl_RGB_Image* result = warned_ ? warned_ : scaled_;
  if (!rescaling_ && !before && splitShown()) {
    drawSplit(result);
  } else {
    Fl_RGB_Image* shown = before ? beforeScaled_ : result;
    if (shown && !rescaling_)
      shown->draw(x() + (before ? beforeX_ : scaledX_), y() + (before ? beforeY_ : scaledY_));
  }
  if (histogram_ && histogramShown_) histogram_->draw(x(), y() + h() - histogram_->h());
  if (before) drawLabel("before", x() + w(), true);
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
    case FL_FOCUS:
      // Taking the focus is what lets a click on the picture draw it away from a field.
      return 1;
    case FL_UNFOCUS:
      // The key's release goes to whoever has the focus now.
      setBeforeHeld(beforeKeyHeld_, false);
      return 1;
    case FL_PUSH:
      take_focus();
      return pressButton(Fl::event_button()) ? 1 : answer;
    case FL_DRAG:
      if (draggingDivider_) {
        moveDivider(Fl::event_x() - x());
        return 1;
      }
      if (!dragging_) return answer;
      panBy(Fl::event_x() - dragX_, Fl::event_y() - dragY_);
      dragX_ = Fl::event_x();
      dragY_ = Fl::event_y();
      return 1;
    case FL_RELEASE:
      if (Fl::event_button() == FL_LEFT_MOUSE) dragging_ = draggingDivider_ = false;
      if (Fl::event_button() == FL_MIDDLE_MOUSE) setBeforeHeld(beforeButtonHeld_, false);
      if (source_ && notifier_) {
        const int ex = Fl::event_x() - x();
        const int ey = Fl::event_y() - y();
        notifier_->onClick(this, ex < 0 ? 0 : ex, ey < 0 ? 0 : ey, Fl::event_button());
      }
      return answer;
    case FL_LEAVE:
      showDividerCursor(false);
      if (notifier_) notifier_->onMouseMove(this, 0, 0, 0);
      return answer;
    case FL_MOVE:
      showDividerCursor(nearDivider(Fl::event_x() - x()));
      if (notifier_) notifier_->onMouseMove(this, Fl::event_x() - x(), Fl::event_y() - y(), 1);
      return answer;
    case FL_KEYDOWN: {
      const int state = Fl::event_state();
      if (notifier_)
        notifier_->onKey(this, static_cast<uint16_t>(Fl::event_key() & 0xFFFF), state & FL_SHIFT,
                         state & FL_CTRL, state & FL_ALT);
      // With a modifier the key is a window shortcut, not a view command.
      if (!(state & (FL_CTRL | FL_ALT | FL_META))) actOnKey(Fl::event_key());
      return 1;
    }
    case FL_KEYUP:
      if (Fl::event_key() != 'b') return answer;
      setBeforeHeld(beforeKeyHeld_, false);
      return 1;
    case FL_MOUSEWHEEL:
      if (notifier_) notifier_->onKey(this, FL_MOUSEWHEEL, Fl::event_dx(), Fl::event_dy(), 0);
      if (!source_ || Fl::event_dy() == 0) return answer;
      // Turning the wheel away from the user (negative steps) zooms in.
      zoomAbout(zoom_ * std::pow(wheelZoomStep, -Fl::event_dy()), Fl::event_x() - x(),
                Fl::event_y() - y());
      return 1;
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
