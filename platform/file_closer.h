// Owners that close what openFile and openForReading opened when they go out of scope, for
// the readers, whose close has nothing to report; a written file is closed by hand and checked.
#pragma once

#include <cstdio>
#include <memory>

#include <unistd.h>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// A descriptor from openForReading; -1 holds nothing.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};
