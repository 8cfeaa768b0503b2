// Writing a whole file safely on Windows: a complete, flushed new file under a hidden name
// beside the target, made exclusively, then moved over the target in one step.
#include "platform/safe_write.h"

#include "platform/paths.h"
#include "platform/safe_write_failure.h"

#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

namespace {

constexpr wchar_t suffixLetters[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint64_t suffixBase = sizeof suffixLetters / sizeof suffixLetters[0] - 1;
constexpr size_t suffixLength = 6;
// The hidden name keeps no more of the target's name than leaves it within a name's 255 characters.
constexpr size_t keptName = 255 - 2 - suffixLength;
// Enough attempts to step past the hidden names other writers hold at the same time.
constexpr int nameAttempts = 100;

using safewrite::Failure;

// The thread's last system error as the failure.
bool lastError(Failure& failure) {
  setErrnoFromLastError();
  return failure.system(errno);
}

// ".NAME.XXXXXX" beside the target.
std::wstring hiddenName(const std::wstring& target, size_t name) {
  std::wstring hidden = target.substr(0, name) + L"." + target.substr(name, keptName) + L".";
  std::random_device random;
  uint64_t bits = (static_cast<uint64_t>(random()) << 32) | random();
  for (size_t i = 0; i < suffixLength; ++i, bits /= suffixBase) {
    hidden += suffixLetters[bits % suffixBase];
  }
  return hidden;
}

// CREATE_NEW fails where the name exists, so no other file is ever written over.
HANDLE createHidden(const std::wstring& target, size_t name, std::wstring& tempPath) {
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    tempPath = hiddenName(target, name);
    const HANDLE handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// The stream owns the handle from here on; null (and the handle closed) when none is made.
std::FILE* streamOf(HANDLE handle) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (!stream) _close(descriptor);
  return stream;
}

bool fill(std::FILE* stream, const FileContent& content, Failure& failure) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!content(stream)) return failure.content(stream);
  if (std::fflush(stream) != 0) return failure.system(errno);
  // A write failed earlier without the content noticing: its error is long gone.
  if (std::ferror(stream)) return failure.system(EIO);
  return FlushFileBuffers(handle) || lastError(failure);
}

// Errors that a wait may clear: Wine refuses a move onto a name while another writer's move
// onto it is still under way, and a file held open is let go of in time.
bool mayPass(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Whether some handle has the file open: one asking to share nothing is then refused.
bool heldOpen(const std::wstring& target) {
  const HANDLE handle =
      CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// ReplaceFileW renames the target aside, which a handle without full sharing forbids.
bool sharesDeletion(const std::wstring& target) {
  const HANDLE handle =
      CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// MoveFileExW cannot replace a file that is open, even one shared for deletion, as the INI
// engine's is while it copies from it; ReplaceFileW, which renames that file aside, can. It is
// given an aside name of our own: without one Wine makes its own beside the target and leaves
// it behind when the replace fails.
bool replaceOpenTarget(const std::wstring& tempPath, const std::wstring& target, size_t name) {
  const std::wstring aside = hiddenName(target, name);
  if (ReplaceFileW(target.c_str(), tempPath.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    DeleteFileW(aside.c_str());
    return true;
  }
  // A replace that failed half way left the old file aside: it goes back, unless another
  // writer's newer file has taken the name meanwhile. Without a file at the name it stays.
  if (!MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) &&
      GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    DeleteFileW(aside.c_str());
  }
  return false;
}

// Short pauses at first, as another writer's move ends within moments; a file held longer
// than the whole wait is not waited for.
constexpr DWORD firstPause = 1;
constexpr DWORD longestPause = 100;
constexpr DWORD totalWait = 2000;

// Moves onto one name at the same time refuse each other, or leave a replace half done: this
// program's own writers take turns for that step, others are waited for.
std::mutex movingLock;

// The move's own error, not that of the checks after it.
bool moveFailed(DWORD error, Failure& failure) {
  SetLastError(error);
  return lastError(failure);
}

bool moveOver(const std::wstring& tempPath, const std::wstring& target, size_t name,
              Failure& failure) {
  const std::lock_guard<std::mutex> turn(movingLock);
  DWORD waited = 0;
  for (DWORD pause = firstPause;; pause = std::min(2 * pause, longestPause)) {
    if (MoveFileExW(tempPath.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (!mayPass(error)) return moveFailed(error, failure);
    // Only an open target needs the replace; writers racing onto one name need a moment.
    if (heldOpen(target) && sharesDeletion(target) && replaceOpenTarget(tempPath, target, name))
      return true;
    if (waited >= totalWait) return moveFailed(error, failure);
    Sleep(pause);
    waited += pause;
  }
}

// Windows keeps a read-only file from being replaced; Wine would replace it all the same.
bool readOnly(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Backslashes throughout: ReplaceFileW under Wine takes a path with '/' for one in the parent
// folder when it names its temporary file.
std::wstring systemPath(const char* path) {
  std::wstring wide = widePath(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

// The device namespace (\\.\pipe\NAME, \\.\NUL) holds no folder to put a file beside.
bool inDeviceSpace(const std::wstring& target) { return target.rfind(L"\\\\.\\", 0) == 0; }

HANDLE openExisting(const std::wstring& target) {
  return CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A device such as NUL or CON the path leads to, open for writing; none for a file on a disk.
HANDLE openDevice(const std::wstring& target) {
  const HANDLE handle = openExisting(target);
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return handle;
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

// A pipe or a device takes the bytes as they come: there is nothing to replace, and a file
// beside it would only hold a copy of the picture.
bool writeStraight(HANDLE handle, const FileContent& content, Failure& failure) {
  std::FILE* stream = streamOf(handle);
  if (!stream) return failure.system(errno);
  bool written = content(stream) || failure.content(stream);
  written = written && (std::fflush(stream) == 0 || failure.system(errno));
  written = written && (!std::ferror(stream) || failure.system(EIO));
  return (std::fclose(stream) == 0 || failure.system(errno)) && written;
}

bool writeThrough(const char* path, const FileContent& content, Failure& failure) {
  if (!path || !*path) return failure.system(ENOENT);
  if (!content) return failure.content();
  const std::wstring target = systemPath(path);
  if (target.empty()) return failure.system(EINVAL);  // not UTF-8
  // Asking a pipe for its attributes would take its one instance: it is opened once only, and
  // that handle is the one written through.
  if (inDeviceSpace(target)) {
    const HANDLE device = openExisting(target);
    return device == INVALID_HANDLE_VALUE ? lastError(failure)
                                          : writeStraight(device, content, failure);
  }
  const size_t name = nameStart(target);
  if (name == target.size()) return failure.system(EISDIR);  // a folder's name
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const HANDLE device = openDevice(target);
    if (device != INVALID_HANDLE_VALUE) return writeStraight(device, content, failure);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return failure.system(EISDIR);
  if (readOnly(attributes)) {
    errno = EACCES;
    return failure.system(EACCES);
  }
  std::wstring tempPath;
  const HANDLE handle = createHidden(target, name, tempPath);
  if (handle == INVALID_HANDLE_VALUE) return lastError(failure);
  std::FILE* stream = streamOf(handle);
  bool placed = (stream || failure.system(errno)) && fill(stream, content, failure);
  placed = stream && (std::fclose(stream) == 0 || failure.system(errno)) && placed;
  placed = placed && moveOver(tempPath, target, name, failure);
  if (!placed) DeleteFileW(tempPath.c_str());
  return placed;
}

bool writeWithReason(const char* path, const FileContent& content, std::string* reason = nullptr) {
  Failure failure;
  const bool written = writeThrough(path, content, failure);
  if (reason) *reason = failure.error ? std::strerror(failure.error) : "";
  return written;
}

}  // namespace

bool writeFileSafely(const char* path, const FileContent& content) {
  return writeWithReason(path, content);
}

bool writeFileSafely(const char* path, const FileContent& content, std::string& reason) {
  return writeWithReason(path, content, &reason);
}

namespace detail {
// Windows has no unnamed files: every new file has its hidden name from the start.
bool writeFileThroughNamedTemp(const char* path, const FileContent& content) {
  return writeWithReason(path, content);
}

bool writeFileThroughNamedTemp(const char* path, const FileContent& content, std::string& reason) {
  return writeWithReason(path, content, &reason);
}
}  // namespace detail
