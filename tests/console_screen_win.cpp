// Runs a command in this program's console and writes what the console then shows, as
// UTF-8, to a file: the Windows console test's eyes, which read the characters the
// console holds rather than the bytes a program sent.
// Usage: console_screen CAPTURE HOLD_MS COMMAND [ARGUMENT]...; exits with COMMAND's status.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring quoted(const wchar_t* argument) { return L"\"" + std::wstring(argument) + L"\""; }

// The command's status once it has ended, its standard streams this console's.
DWORD run(std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return 255;
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 255;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hProcess);
  return status;
}

// The console's rows down to the cursor's, each without the blanks that end it.
std::wstring screen() {
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  std::wstring text;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &buffer)) return text;
  std::wstring row(size_t(buffer.dwSize.X), L' ');
  for (SHORT y = 0; y <= buffer.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, &row[0], DWORD(row.size()), COORD{0, y}, &read);
    const std::wstring cells = row.substr(0, read);
    text += cells.substr(0, cells.find_last_not_of(L' ') + 1) + L"\n";
  }
  CloseHandle(console);
  return text;
}

bool save(const wchar_t* path, const std::wstring& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], length, nullptr,
                      nullptr);
  std::FILE* file = _wfopen(path, L"wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 4) return 254;
  std::wstring line;
  for (int i = 3; i < count; ++i) line += quoted(arguments[i]) + L" ";
  const DWORD status = run(line);
  // A temporary name first, so that whoever waits for the capture never reads half of it.
  const std::wstring partial = std::wstring(arguments[1]) + L".part";
  if (!save(partial.c_str(), screen()) ||
      !MoveFileExW(partial.c_str(), arguments[1], MOVEFILE_REPLACE_EXISTING))
    return 253;
  // Time for a screenshot of the console while it still shows the text.
  Sleep(DWORD(_wtoi(arguments[2])));
  return int(status);
}
