// The program icon for the X11 window manager: the toolkit turns the icon pictures into the
// window's _NET_WM_ICON property.
#include "platform/window_icons.h"

#include "platform/resources.h"

#include <FL/Fl_Window.H>

void setWindowIcons(Fl_Window* window) {
  Fl_PNG_Image* const icons[] = {loadResourcePng("brivane-64"), loadResourcePng("brivane-16")};
  const Fl_RGB_Image* found[2];
  int count = 0;
  for (Fl_PNG_Image* icon : icons) {
    if (icon) found[count++] = icon;
  }
  // The window keeps copies of the icons.
  window->icons(found, count);
  for (Fl_PNG_Image* icon : icons) delete icon;
}
