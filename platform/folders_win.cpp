// The user's folders on Windows: LOCALAPPDATA and USERPROFILE from the wide environment,
// the existence test and folder creation with UTF-16 paths.
#include "platform/folders.h"

#include "platform/win32.h"

#include <cstdlib>

namespace {

// A variable set to the empty text counts as set, as on Linux.
bool wideVariable(const wchar_t* name, std::string& value) {
  const wchar_t* text = _wgetenv(name);
  if (!text) return false;
  value = utf8Text(text);
  return true;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string localAppDataDir() {
  std::string folder;
  wideVariable(L"LOCALAPPDATA", folder);
  return folder;
}

std::string userHomeDir() {
  std::string home;
  if (!wideVariable(L"USERPROFILE", home)) wideVariable(L"HOME", home);
  return home;
}

bool pathExists(const char* path) {
  return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Missing parents are made too, each at either separator; a drive ("C:") is no folder to make.
bool createFolder(const char* path) {
  const std::string full(path);
  for (size_t at = 1; at < full.size(); ++at) {
    if (!isSeparator(full[at]) || full[at - 1] == ':') continue;
    const std::string parent = full.substr(0, at);
    if (!pathExists(parent.c_str())) CreateDirectoryW(widePath(parent.c_str()).c_str(), nullptr);
  }
  return CreateDirectoryW(widePath(path).c_str(), nullptr) != 0;
}
