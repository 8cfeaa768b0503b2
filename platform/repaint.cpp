// The whole-window repaint on X11: the toolkit's redraw alone repaints every pixel.
#include "platform/repaint.h"

#include <FL/Fl_Window.H>

void repaintWholeWindow(Fl_Window* window) { window->redraw(); }
