// The file calls of file_open.h on Linux, where paths are bytes the kernel takes as they are
// and there is no text mode: the C runtime and the system calls unchanged.
#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void describe(const struct stat& info, FileStatus& status) {
  status.regular = S_ISREG(info.st_mode);
  status.folder = S_ISDIR(info.st_mode);
  status.size = uint64_t(info.st_size);
}

}  // namespace

std::FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }

bool pathStatus(const char* path, FileStatus& status) {
  struct stat info {};
  if (stat(path, &info) != 0) return false;
  describe(info, status);
  return true;
}

bool descriptorStatus(int descriptor, FileStatus& status) {
  struct stat info {};
  if (fstat(descriptor, &info) != 0) return false;
  describe(info, status);
  return true;
}

int openForReading(const char* path) { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

bool waitingReads(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opened without blocking and made a stream only once it shows a regular file.
std::FILE* openRegularFile(const char* path) {
  const int descriptor = openForReading(path);
  if (descriptor < 0) return nullptr;
  FileStatus info;
  if (!descriptorStatus(descriptor, info) || !info.regular || !waitingReads(descriptor)) {
    close(descriptor);
    errno = info.folder ? EISDIR : EINVAL;
    return nullptr;
  }
  std::FILE* stream = fdopen(descriptor, "rb");
  if (!stream) close(descriptor);
  return stream;
}

bool sameOpenFile(std::FILE* first, std::FILE* second) {
  struct stat a {};
  struct stat b {};
  return fstat(fileno(first), &a) == 0 && fstat(fileno(second), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool linkFile(const char* existing, const char* newName) { return link(existing, newName) == 0; }

bool removeFile(const char* path) { return unlink(path) == 0; }

bool makeFolder(const char* path) { return mkdir(path, 0777) == 0; }
