// Test helpers over a real X window: what it shows in a rectangle, and the close request
// a window manager sends when its close button is pressed.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>

#include <vector>

// What the window shows in a rectangle now, as RGB rows, after the pending paints.
inline std::vector<unsigned char> shownPixels(Fl_Window* window, int x, int y, int width,
                                              int height) {
  Fl::flush();
  window->make_current();
  unsigned char* pixels = fl_read_image(nullptr, x, y, width, height);
  std::vector<unsigned char> copy(pixels, pixels + static_cast<size_t>(width) * height * 3);
  delete[] pixels;
  return copy;
}

// WM_DELETE_WINDOW, as the window manager asks a window to close; false when not sent.
inline bool sendCloseRequest(Display* display, Window window) {
  XEvent close = {};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &close) != 0;
  XFlush(display);
  return sent;
}
