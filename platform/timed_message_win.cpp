// The self-closing message window on Windows: the system's own message box with its
// information sign, closed by OK or by the system when the time-out passes.
#include "platform/timed_message.h"
#include "platform/win32.h"

#include <FL/x.H>

#include <algorithm>

namespace {

// What MessageBoxTimeoutW returns when the time-out closed the box.
constexpr int boxTimedOut = 32000;

// user32 exports it without declaring it in the headers.
using MessageBoxTimeout = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

MessageBoxTimeout timedBox(HMODULE user32) {
  // user32 stays loaded for the whole run (the program links it), so one look-up serves all.
  static const MessageBoxTimeout box = reinterpret_cast<MessageBoxTimeout>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxTimeoutW")));
  return box;
}

}  // namespace

int showTimedMessage(const Fl_Window* owner, const char* text, const char* caption,
                     int milliseconds) {
  HWND window = owner ? fl_xid(owner) : nullptr;
  const std::wstring wideMessage = wideText(text), wideCaption = wideText(caption);
  HMODULE user32 = LoadLibraryA("user32.dll");
  const MessageBoxTimeout box = user32 ? timedBox(user32) : nullptr;
  // Without the timed box the message still shows, and waits for OK.
  const int result =
      box ? box(window, wideMessage.c_str(), wideCaption.c_str(), MB_ICONINFORMATION | MB_OK, 0,
                DWORD(std::max(milliseconds, 0)))
          : MessageBoxW(window, wideMessage.c_str(), wideCaption.c_str(), MB_ICONINFORMATION);
  if (user32) FreeLibrary(user32);
  return result == boxTimedOut ? timedMessageTimedOut : timedMessageClosed;
}
