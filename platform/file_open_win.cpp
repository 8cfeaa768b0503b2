// The file calls of file_open.h on Windows: UTF-16 paths to the wide C runtime and system
// calls, every stream and descriptor in binary mode, identities from the file handles.
#include "platform/file_open.h"

#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

void describe(const struct _stat64& info, FileStatus& status) {
  status.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  status.folder = (info.st_mode & _S_IFMT) == _S_IFDIR;
  status.size = uint64_t(info.st_size);
}

bool streamIdentity(std::FILE* stream, FileIdentity& identity) {
  return handleIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), identity);
}

// What an fopen mode asks of CreateFileW and of the descriptor over its handle.
struct OpenMode {
  DWORD access = GENERIC_READ;
  DWORD creation = OPEN_EXISTING;
  int flags = _O_RDONLY;
};

OpenMode openModeOf(const char* mode) {
  OpenMode open;
  const bool update = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'w') open = {GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY};
  if (mode[0] == 'a') open = {FILE_APPEND_DATA, OPEN_ALWAYS, _O_WRONLY | _O_APPEND};
  if (std::strchr(mode, 'x')) open.creation = CREATE_NEW;
  if (update) {
    open.access |= GENERIC_READ | (mode[0] == 'a' ? 0 : GENERIC_WRITE);
    open.flags = (open.flags & _O_APPEND) | _O_RDWR;
  }
  return open;
}

}  // namespace

// Through CreateFileW rather than _wfopen, whose handles do not share deletion: a file that is
// open for reading could not be replaced by its rewritten copy.
std::FILE* openFile(const char* path, const char* mode) {
  const OpenMode open = openModeOf(mode);
  const HANDLE handle = CreateFileW(widePath(path).c_str(), open.access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    open.creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return nullptr;
  }
  const int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), open.flags | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::string binaryMode;
  for (const char* c = mode; *c; ++c) {
    if (*c != 'b' && *c != 'x') binaryMode += *c;
  }
  std::FILE* stream = _fdopen(descriptor, (binaryMode + 'b').c_str());
  if (!stream) _close(descriptor);
  return stream;
}

bool pathStatus(const char* path, FileStatus& status) {
  std::wstring wide = widePath(path);
  // msvcrt's stat finds no folder named with a separator at its end ("C:\" itself excepted).
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') &&
         wide[wide.size() - 2] != L':')
    wide.pop_back();
  struct _stat64 info {};
  if (_wstat64(wide.c_str(), &info) != 0) return false;
  describe(info, status);
  return true;
}

bool descriptorStatus(int descriptor, FileStatus& status) {
  struct _stat64 info {};
  if (_fstat64(descriptor, &info) != 0) return false;
  describe(info, status);
  return true;
}

// Windows opens no FIFO, and its devices do not block on opening.
int openForReading(const char* path) {
  return _wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool waitingReads(int) { return true; }

// Through openFile, whose handles share deletion, so the INI engine may still replace the file
// it reads. No FIFO opens there, but a name may still stand for a device or a folder.
std::FILE* openRegularFile(const char* path) {
  std::FILE* stream = openFile(path, "rb");
  if (!stream) return nullptr;
  FileStatus info;
  if (descriptorStatus(_fileno(stream), info) && info.regular) return stream;
  std::fclose(stream);
  errno = info.folder ? EISDIR : EINVAL;
  return nullptr;
}

bool sameOpenFile(std::FILE* first, std::FILE* second) {
  FileIdentity a;
  FileIdentity b;
  return streamIdentity(first, a) && streamIdentity(second, b) && a == b;
}

bool linkFile(const char* existing, const char* newName) {
  if (CreateHardLinkW(widePath(newName).c_str(), widePath(existing).c_str(), nullptr)) return true;
  setErrnoFromLastError();
  return false;
}

bool removeFile(const char* path) { return _wunlink(widePath(path).c_str()) == 0; }

bool makeFolder(const char* path) {
  if (CreateDirectoryW(widePath(path).c_str(), nullptr)) return true;
  setErrnoFromLastError();
  return false;
}
