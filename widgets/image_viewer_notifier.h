// The listener the image viewer reports to: pointer motion, button releases, keys and
// wheel turns, dropped text, and the end of every paint.
#pragma once

#include <cstdint>

class Fl_Widget;

class Fl_ImageViewerNotifier {
public:
  // inside is 1 while the pointer moves over the viewer; 0 (with x = y = 0) when it leaves.
  virtual void onMouseMove(Fl_Widget* widget, int x, int y, int inside) = 0;
  // button: 1 left, 2 middle, 3 right; sent only while the viewer holds a picture.
  virtual void onClick(Fl_Widget* widget, int x, int y, int button) = 0;
  // Modifiers are the masked state bits themselves. A wheel turn arrives as key 19
  // (FL_MOUSEWHEEL) with the horizontal and vertical steps in place of shift and ctrl.
  virtual void onKey(Fl_Widget* widget, uint16_t key, int shift, int ctrl, int alt) = 0;
  // text lives only for the length of the call.
  virtual void onDrop(Fl_Widget* widget, const char* text) = 0;
  virtual void onDrawn() = 0;

protected:
  // Listeners are never deleted through this interface, so it needs no virtual destructor.
  ~Fl_ImageViewerNotifier() = default;
};
