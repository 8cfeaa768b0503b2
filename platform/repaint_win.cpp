// The whole-window repaint on Windows: the toolkit's redraw, then the client area
// invalidated with its background erased, which posts (never sends) the paint message.
#include "platform/repaint.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>

void repaintWholeWindow(Fl_Window* window) {
  window->redraw();
  if (window->shown()) InvalidateRect(fl_xid(window), nullptr, TRUE);
}
