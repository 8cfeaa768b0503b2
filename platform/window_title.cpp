// The window title on X11: the toolkit's label sets the window's name at once.
#include "platform/window_title.h"

#include <FL/Fl_Window.H>

void setWindowTitle(Fl_Window* window, const char* text) { window->label(text); }
