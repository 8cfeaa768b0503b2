// The program icon for Windows: the executable's icon resource, at the large and the small
// size, sent to the window's native handle.
#include "platform/window_icons.h"

#include <windows.h>

#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace {

// The icon's number in the resource script that resources/CMakeLists.txt writes.
constexpr WORD programIcon = 101;

}  // namespace

void setWindowIcons(Fl_Window* window) {
  HWND handle = fl_xid(window);
  if (!handle) return;
  const struct {
    WPARAM kind;
    int size;
  } icons[] = {{ICON_BIG, 64}, {ICON_SMALL, 16}};
  for (const auto& icon : icons) {
    // Shared icons belong to the system, which frees them; the window only refers to them.
    HANDLE picture = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(programIcon),
                                IMAGE_ICON, icon.size, icon.size, LR_SHARED);
    if (picture) SendMessageW(handle, WM_SETICON, icon.kind, reinterpret_cast<LPARAM>(picture));
  }
}
