// The widget that fills the main window: shows its own copy of a picture fitted to the
// width or the height, the histogram overlay, and reports input to one listener.
#pragma once

#include "widgets/image_viewer_notifier.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_RGB_Image.H>

class Fl_ImageViewer : public Fl_Box {
public:
  Fl_ImageViewer(int x, int y, int w, int h);
  ~Fl_ImageViewer() override;
  Fl_ImageViewer(const Fl_ImageViewer&) = delete;
  Fl_ImageViewer& operator=(const Fl_ImageViewer&) = delete;

  void notifier(Fl_ImageViewerNotifier* listener) { notifier_ = listener; }
  Fl_ImageViewerNotifier* notifier() const { return notifier_; }

  // Shows a deep copy of the picture (the caller keeps its own); fitMode 1 fits the
  // height, anything else the width. A null picture changes nothing. Requests no
  // repaint. The caller holds the toolkit lock.
  void setImage(Fl_RGB_Image* picture, int fitMode);
  // Rebuilds the 256 × 100 histogram overlay from the shown picture; requests no
  // repaint. The caller holds the toolkit lock.
  void buildHistogram();
  // The fitted copy being painted, or null.
  Fl_RGB_Image* scaledImage() const { return scaled_; }

  void draw() override;
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

private:
  void fitToRatio(float ratio);
  void refit();
  void reportPaste();

  // The flags guard against re-entry on the thread holding the toolkit lock, so plain
  // booleans suffice.
  bool settingImage_ = false;        // draw paints nothing while pictures are replaced
  Fl_RGB_Image* source_ = nullptr;   // owned deep copy; every fit starts from it
  Fl_RGB_Image* scaled_ = nullptr;   // owned; the only resampled picture kept
  Fl_RGB_Image* histogram_ = nullptr;  // owned 256 × 100 RGBA overlay
  bool rescaling_ = false;           // no second fit starts, and draw skips scaled_
  bool drawing_ = false;             // a nested draw returns at once
  int filterCode = 0;  // the box filter: cheapest, and averaging is right for shrinking
  int fitMode = 1;
  Fl_ImageViewerNotifier* notifier_ = nullptr;
};
