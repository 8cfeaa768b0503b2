// The toolkit's lock held for one scope, and its inverse: a span inside a locked scope that
// must run unlocked, such as waiting for a job that takes the lock itself.
#pragma once

#include <FL/Fl.H>

class ToolkitLock {
public:
  ToolkitLock() { Fl::lock(); }
  ~ToolkitLock() { Fl::unlock(); }
  ToolkitLock(const ToolkitLock&) = delete;
  ToolkitLock& operator=(const ToolkitLock&) = delete;
};

class ToolkitUnlock {
public:
  ToolkitUnlock() { Fl::unlock(); }
  ~ToolkitUnlock() { Fl::lock(); }
  ToolkitUnlock(const ToolkitUnlock&) = delete;
  ToolkitUnlock& operator=(const ToolkitUnlock&) = delete;
};
