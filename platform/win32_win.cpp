// The shared Windows pieces of the platform files: UTF-8 and UTF-16 conversions with the
// long-path prefix, handle identities and errno values for system errors.
#include "platform/win32.h"

#include <cerrno>

namespace {

// True for "C:\x" or "C:/x"; "C:x", which depends on the drive's current folder, and paths
// starting with two backslashes are not matched.
bool isAbsoluteDrivePath(const std::wstring& path) {
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

}  // namespace

std::wstring wideText(const char* text) {
  // The first call only measures; with -1 as the input length the count includes the terminating
  // null, so "abc" gives 4.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], length);
  // Drops the counted null, 4 back to 3; empty text gives 1 and so ends up empty, just like
  // invalid text.
  wide.resize(size_t(length - 1));
  return wide;
}

std::wstring widePath(const char* path) {
  std::wstring wide = wideText(path);
  // MAX_PATH (260) counts the terminating null, so 259 characters still go without the prefix.
  if (wide.size() < MAX_PATH || !isAbsoluteDrivePath(wide)) return wide;
  // The prefix turns off the system's own parsing, which would have accepted forward slashes.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + wide;
}

std::string utf8Text(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], length, nullptr, nullptr);
  narrow.resize(size_t(length - 1));
  return narrow;
}

bool handleIdentity(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  // On failure identity keeps its previous values.
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
    return false;
  }
  identity.device = information.dwVolumeSerialNumber;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined; high 1 and low 2 give
  // 4294967298.
  identity.inode = (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

void setErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EIO;
      break;
  }
}
