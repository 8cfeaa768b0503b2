// Writing a whole file safely on Windows: a complete, flushed new file under a hidden name
// beside the target, made exclusively, then moved over the target in one step.
#include "platform/safe_write.h"

#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

constexpr wchar_t suffixLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint64_t suffixBase = sizeof suffixLetters / sizeof suffixLetters[0] - 1;
constexpr size_t suffixLength = 6;
// Enough attempts to step past the hidden names other writers hold at the same time.
constexpr int nameAttempts = 100;

size_t nameStart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

// ".NAME.XXXXXX" beside the target.
std::wstring hiddenName(const std::wstring& target, size_t name) {
  std::wstring hidden = target.substr(0, name) + L"." + target.substr(name) + L".";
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

bool fill(std::FILE* stream, const FileContent& content) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return content(stream) && std::fflush(stream) == 0 && !std::ferror(stream) &&
         FlushFileBuffers(handle);
}

// MoveFileExW cannot replace a file that is open, even one shared for deletion, as the INI
// engine's is while it copies from it; ReplaceFileW, which renames that file aside, can.
bool moveOver(const std::wstring& tempPath, const std::wstring& target) {
  if (MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  return GetLastError() == ERROR_ACCESS_DENIED &&
         ReplaceFileW(target.c_str(), tempPath.c_str(), nullptr, 0, nullptr, nullptr);
}

bool writeThrough(const char* path, const FileContent& content) {
  if (!path || !*path || !content) return false;
  const std::wstring target = widePath(path);
  const size_t name = nameStart(target);
  if (name == target.size()) return false;  // no name
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::wstring tempPath;
  const HANDLE handle = createHidden(target, name, tempPath);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::FILE* stream = streamOf(handle);
  bool placed = stream && fill(stream, content);
  placed = stream && std::fclose(stream) == 0 && placed;
  placed = placed && moveOver(tempPath, target);
  if (!placed) DeleteFileW(tempPath.c_str());
  return placed;
}

}  // namespace

bool writeFileSafely(const char* path, const FileContent& content) {
  return writeThrough(path, content);
}

namespace detail {
// Windows has no unnamed files: every new file has its hidden name from the start.
bool writeFileThroughNamedTemp(const char* path, const FileContent& content) {
  return writeThrough(path, content);
}
}  // namespace detail
