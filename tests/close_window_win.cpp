// Asks the top-level window of the given title to close, as its close box would: the
// Windows end-to-end test's stand-in for the user. Exit status 1 when no such window is shown.
#include <windows.h>
#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 2) return 2;
  const HWND window = FindWindowW(nullptr, arguments[1]);
  if (!window || !IsWindowVisible(window)) return 1;
  return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
