// The advisory lock: flock on a lock file that is made when missing and never removed, since
// a removed one would let two processes lock two different files of the same name.
#include "platform/file_lock.h"

#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

FileLock::FileLock(const char* lockPath) {
  if (!lockPath) return;
  // Reading is enough to lock, so a lock file another user made can still be shared. The
  // opening never waits, should the name stand for a FIFO, and only a regular file is locked.
  const int descriptor = open(lockPath, O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor < 0) return;
  FileStatus info;
  if (!descriptorStatus(descriptor, info) || !info.regular) {
    close(descriptor);
    return;
  }
  int result = 0;
  do {
    result = flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(descriptor);
    return;
  }
  descriptor_ = descriptor;
}

// Closing the only descriptor of the lock file's open file releases the lock.
FileLock::~FileLock() {
  if (descriptor_ >= 0) close(descriptor_);
}
