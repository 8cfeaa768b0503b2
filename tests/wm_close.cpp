// Asks an X window to close as a window manager's close button does (WM_DELETE_WINDOW),
// for the end-to-end script: xdotool can only destroy or kill a window.
#include "window_pixels.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wm_close WINDOW_ID\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "wm_close: no X display\n");
    return 1;
  }
  const bool sent = sendCloseRequest(display, std::strtoul(argv[1], nullptr, 0));
  XCloseDisplay(display);
  return sent ? 0 : 1;
}
