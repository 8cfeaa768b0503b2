// The outlet on Linux: /proc/self/fd/N names the descriptor itself, which the writer opens
// anew. A pipe or a device is written straight; a regular file would be replaced by the
// writer's new file, no longer the one the stream is open on, so a pipe relays into it.
#include "platform/stream_outlet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Copies everything from the descriptor into the stream; false once a byte was lost.
bool relay(int from, std::FILE* stream) {
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ok && got == 0;
    // After a failed write the rest is still drained, so that the writer never waits on a full
    // pipe.
    ok = ok && std::fwrite(chunk, 1, size_t(got), stream) == size_t(got);
  }
}

}  // namespace

StreamOutlet::StreamOutlet(std::FILE* stream) : stream_(stream) {
  if (std::fflush(stream) != 0) return;
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return;
  if (!S_ISREG(info.st_mode)) {
    path_ = descriptorPath(fileno(stream));
    return;
  }
  if (pipe2(relay_, O_CLOEXEC) != 0) return;
  copier_ = std::thread([this] { copied_ = relay(relay_[0], stream_); });
  path_ = descriptorPath(relay_[1]);
}

bool StreamOutlet::finish() {
  if (finished_) return copied_;
  finished_ = true;
  if (relay_[1] >= 0) close(relay_[1]);
  relay_[1] = -1;
  if (copier_.joinable()) copier_.join();
  if (relay_[0] >= 0) close(relay_[0]);
  relay_[0] = -1;
  return copied_ && !path_.empty() && std::fflush(stream_) == 0;
}

StreamOutlet::~StreamOutlet() { finish(); }
