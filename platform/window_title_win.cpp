// The window title on Windows. The toolkit hands SetWindowTextW a UTF-16 copy it frees at
// once, and Wine was seen reading the text later (the title turned to heap garbage), so the
// title is set again from copies that outlive the call: the last two, since a read of the
// one before may still be on its way.
#include "platform/window_title.h"

#include "platform/win32.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <string>

void setWindowTitle(Fl_Window* window, const char* text) {
  window->label(text);
  if (!window->shown()) return;
  static std::wstring kept[2];
  static int next = 0;
  kept[next] = wideText(text);
  SetWindowTextW(fl_xid(window), kept[next].c_str());
  next = 1 - next;
}
