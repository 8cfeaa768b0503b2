// What the two forms of the safe file writing share: the first failure of a write, kept
// as an errno value for its reason.
#pragma once

#include <cerrno>
#include <cstdio>

namespace safewrite {

// The first thing that went wrong: a system error (on Windows mapped to its errno value), or
// the content's own failure. Steps that fail while cleaning up after it do not replace it.
struct Failure {
  int error = 0;
  bool ofContent = false;

  bool system(int code) {
    if (!error && !ofContent) error = code ? code : EIO;
    return false;
  }
  bool content() {
    if (!error) ofContent = true;
    return false;
  }
  // A content that failed on a write of its stream, in this thread, left errno as it was.
  bool content(std::FILE* stream) {
    const int code = errno;
    return std::ferror(stream) ? system(code) : content();
  }
};

}  // namespace safewrite
