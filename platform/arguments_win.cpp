// Arguments and absolute paths on Windows: the wide command line split the system's way,
// full paths from GetFullPathNameW, both turned into UTF-8.
#include "platform/arguments.h"

#include "platform/win32.h"

#include <shellapi.h>

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8Text(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::string absolutePath(const char* path) {
  const std::wstring wide = widePath(path);
  const DWORD length = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  // A long path keeps the prefix widePath gave it; the program's own paths never carry it.
  if (full.compare(0, 4, L"\\\\?\\") == 0) full.erase(0, 4);
  return utf8Text(full.c_str());
}
