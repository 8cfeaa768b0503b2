// An advisory lock held on a lock file for as long as the object lives, so that cooperating
// processes take turns at a shared file.
#pragma once

class FileLock {
public:
  // Creates the lock file (0666 less the umask) when it is missing and waits until the lock
  // is this process's. When the file cannot be made or locked, or is no regular file (a
  // FIFO, a device, a folder, which it never waits on), the object holds nothing (held() is
  // false). Two objects on one lock file exclude each other even within one
  // process; a process forked while the lock is held shares it, so fork first.
  explicit FileLock(const char* lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return descriptor_ >= 0; }

private:
  int descriptor_ = -1;
};
