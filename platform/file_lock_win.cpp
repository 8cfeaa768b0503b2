// The advisory lock on Windows: LockFileEx over the whole of a lock file that is made when
// missing and never removed; the lock goes with the handle, so two objects exclude each other.
#include "platform/file_lock.h"

#include "platform/file_open.h"
#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

FileLock::FileLock(const char* lockPath) {
  if (!lockPath) return;
  const int descriptor =
      _wopen(widePath(lockPath).c_str(), _O_RDONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return;
  // A device in the lock file's place is never locked.
  FileStatus info;
  if (!descriptorStatus(descriptor, info) || !info.regular) {
    _close(descriptor);
    return;
  }
  OVERLAPPED whole{};
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    _close(descriptor);
    return;
  }
  descriptor_ = descriptor;
}

// Closing the handle releases its lock.
FileLock::~FileLock() {
  if (descriptor_ >= 0) _close(descriptor_);
}
