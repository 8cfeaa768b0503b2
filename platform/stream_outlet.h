// A path that leads into an open stream, for writers that take a path (and write it as
// safe_write.h does) when the picture is meant for standard output.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

class StreamOutlet {
public:
  // Sets up the path for the stream: the stream itself where it is no regular file (a pipe, a
  // device); otherwise a pipe of its own whose bytes a thread copies into the stream, so that
  // no file with the picture is ever made for it. On Windows the path is always such a pipe,
  // a named one, as a descriptor has no path there.
  explicit StreamOutlet(std::FILE* stream);
  ~StreamOutlet();
  StreamOutlet(const StreamOutlet&) = delete;
  StreamOutlet& operator=(const StreamOutlet&) = delete;

  // Where the writer writes; empty when the outlet could not be set up (errno tells why).
  const std::string& path() const { return path_; }
  // Once the writer is done with the path: true when every byte reached the stream.
  bool finish();

private:
  std::FILE* stream_;
  std::string path_;
  int relay_[2] = {-1, -1};  // read and write ends of the pipe, where there is one
  std::thread copier_;
  bool copied_ = true;
  bool finished_ = false;
};
