// The widget that fills the main window: shows its own copy of a picture fitted to the
// width or the height, zoomed and panned on demand, a second picture held or split beside it
// for comparison, the histogram overlay, the clipping warning, and reports input to one listener.
#pragma once

#include "widgets/image_viewer_notifier.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_RGB_Image.H>

// The greatest zoom: eight screen pixels per picture pixel.
constexpr double maxViewerZoom = 8.0;
// One wheel notch zooms by this factor.
constexpr double wheelZoomStep = 1.25;
// Columns the split view's divider covers, centred on its column.
constexpr int splitDividerWidth = 3;

// Where a whole picture lies on screen, relative to the viewer's top-left corner.
struct ViewPlacement {
  double left, top, width, height;
};

// A view as a copy made elsewhere needs it: the placement and the viewer's size.
struct ViewFrame {
  ViewPlacement at = {0.0, 0.0, 0.0, 0.0};
  int w = 0, h = 0;
  bool operator==(const ViewFrame& other) const {
    return at.left == other.at.left && at.top == other.at.top && at.width == other.at.width &&
           at.height == other.at.height && w == other.w && h == other.h;
  }
};

// The part of a picture that a view of a picture of its size shows, resampled to its size
// on screen as the viewer does it, with its top-left corner in x and y; null when nothing
// shows. Needs no lock: it reads the picture and the frame only.
Fl_RGB_Image* resampleForView(const Fl_RGB_Image* picture, const ViewFrame& frame, int& x, int& y);

class Fl_ImageViewer : public Fl_Box {
public:
  Fl_ImageViewer(int x, int y, int w, int h);
  ~Fl_ImageViewer() override;
  Fl_ImageViewer(const Fl_ImageViewer&) = delete;
  Fl_ImageViewer& operator=(const Fl_ImageViewer&) = delete;

  void notifier(Fl_ImageViewerNotifier* listener) { notifier_ = listener; }
  Fl_ImageViewerNotifier* notifier() const { return notifier_; }

  // Shows a deep copy of the picture (the caller keeps its own) at the start view:
  // fitMode 1 fits the height, anything else the width. A null picture changes nothing.
  // Requests no repaint. The caller holds the toolkit lock.
  void setImage(Fl_RGB_Image* picture, int fitMode);
  // Keeps a deep copy of the picture that B or the middle button shows in place of the
  // shown one, and S left of the divider, at the same view; null drops it and ends the split.
  // Requests no repaint. The caller holds the toolkit lock.
  void setBeforeImage(const Fl_RGB_Image* picture);
  // The rows at the viewer's top that the window covers (its top bar): F fits the whole
  // picture below them. Refits and repaints that view when it is shown.
  void setCoveredTop(int rows);
  // H: whether the histogram overlay is painted; it is kept up to date either way.
  void showHistogram(bool shown);
  bool histogramShown() const { return histogramShown_; }
  // S: the before picture left of the divider, the shown one right of it.
  bool splitShown() const;
  // The divider's middle column, from the viewer's left edge.
  int splitColumn() const;
  // W: the shown picture's clipped pixels painted red (a channel at 255) and blue (all at 0).
  bool clippingShown() const { return clipping_; }
  // As setImage, but a picture of the shown one's size keeps the current view.
  void replaceImage(Fl_RGB_Image* picture, int fitMode);
  // The current view; an empty frame with no picture. The caller holds the toolkit lock.
  ViewFrame frame() const;
  // Paints the picture, made by resampleForView for the frame, in place of the shown one's
  // copy until the next picture or view; it is released at once when the view is no longer
  // that frame. Takes the picture; requests no repaint. The caller holds the toolkit lock.
  void showPreview(Fl_RGB_Image* picture, const ViewFrame& madeFor, int x, int y);
  // Rebuilds the 256 × 100 histogram overlay from the shown picture; requests no
  // repaint. The caller holds the toolkit lock.
  void buildHistogram();
  // The resampled copy being painted, or null: the whole fitted picture at the start
  // view, only its visible part in any other view.
  Fl_RGB_Image* scaledImage() const { return scaled_; }
  // Screen pixels per picture pixel of the current view; 0 with no picture.
  double zoom() const { return source_ ? zoom_ : 0.0; }

  void draw() override;
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

private:
  enum class View { startFit, wholeFit, free };

  void fitToRatio(float ratio);
  void refit();
  void reportPaste();
  bool actOnKey(int key);
  bool pressButton(int button);
  void showView(View view);
  void zoomAbout(double zoom, int px, int py);
  void panBy(int dx, int dy);
  void place(double left, double top);
  void resampleVisible();
  void refreshBefore();
  void refreshWarning();
  void refreshCompanions();
  bool showingBefore() const;
  void setBeforeHeld(bool& hold, bool held);
  void toggleSplit();
  void toggleClipping();
  bool nearDivider(int column) const;
  void moveDivider(int column);
  void showDividerCursor(bool shown);
  int areaTop() const;
  int areaHeight() const;
  double wholeFitZoom() const;
  double startFitZoom() const;
  double clampedZoom(double zoom) const;
  ViewPlacement placement() const;
  void drawLabel(const char* text, int edge, bool endsAtEdge);
  void drawSplit(Fl_RGB_Image* result);

  // The flags guard against re-entry on the thread holding the toolkit lock, so plain
  // booleans suffice.
  bool settingImage_ = false;          // draw paints nothing while pictures are replaced
  Fl_RGB_Image* source_ = nullptr;     // owned deep copy; every fit and zoom starts from it
  Fl_RGB_Image* scaled_ = nullptr;     // owned; the only resampled picture of the source kept
  Fl_RGB_Image* histogram_ = nullptr;  // owned 256 × 100 RGBA overlay
  bool rescaling_ = false;             // no second fit starts, and draw skips scaled_
  bool drawing_ = false;               // a nested draw returns at once
  int filterCode = 0;  // the box filter: cheapest, and averaging is right for shrinking
  int fitMode = 1;
  Fl_ImageViewerNotifier* notifier_ = nullptr;

  View view_ = View::startFit;
  double zoom_ = 0.0;              // screen pixels per source pixel
  double left_ = 0.0, top_ = 0.0;  // where the source's top-left corner lies on screen
  int scaledX_ = 0, scaledY_ = 0;  // where scaled_ is painted, from the viewer's corner
  int dragX_ = 0, dragY_ = 0;      // the pointer at the last pan step
  bool dragging_ = false;
  Fl_RGB_Image* before_ = nullptr;        // owned deep copy shown while held
  Fl_RGB_Image* beforeScaled_ = nullptr;  // owned; its visible part at the current view
  int beforeX_ = 0, beforeY_ = 0;
  bool beforeKeyHeld_ = false;
  bool beforeButtonHeld_ = false;
  bool split_ = false;
  double splitAt_ = 0.5;  // the divider's column as a share of the width, kept through resizes
  bool draggingDivider_ = false;
  bool dividerCursor_ = false;
  bool histogramShown_ = true;
  bool clipping_ = false;
  Fl_RGB_Image* warned_ = nullptr;  // owned; scaled_ with its clipped pixels recoloured
  int coveredTop_ = 0;
};
