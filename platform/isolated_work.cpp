// Isolated work on Linux: the work runs in a forked child, which shares the input without a
// copy, writes its result into memory shared with the parent and says when it is done.
#include "platform/isolated_work.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// The memory the child's result goes into: its length, then its bytes. Pages that are never
// written take no memory, so the room may be as large as the limit.
struct SharedResult {
  uint64_t length;
  unsigned char bytes[1];
};

[[noreturn]] void runChild(const IsolatedWork& work, uint64_t number, const unsigned char* input,
                           size_t length, SharedResult* shared, uint64_t room, int finished) {
  // A crash here is expected of some files: no core file of a copy of the whole program.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  uint64_t filled = 0;
  const ResultSink sink = [&](const void* bytes, size_t size) {
    if (size > room - filled) return false;
    std::memcpy(shared->bytes + filled, bytes, size);
    filled += size;
    return true;
  };
  if (work.run(number, input, length, sink)) {
    shared->length = filled;
    // The parent takes the result from here on, while this process is still taken down.
    const char done = 1;
    while (write(finished, &done, 1) < 0 && errno == EINTR) {
    }
  }
  // _exit: the parent's buffered output and exit handlers are the parent's alone.
  _exit(0);
}

// True when the child says it is done; false when it ended without a word (it failed, crashed
// or was killed).
bool saidDone(int finished) {
  char done = 0;
  ssize_t got;
  while ((got = read(finished, &done, 1)) < 0 && errno == EINTR) {
  }
  return got == 1 && done == 1;
}

void reap(pid_t child) {
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool runForked(const IsolatedWork& work, uint64_t number, const unsigned char* input, size_t length,
               uint64_t maxResultBytes, std::vector<unsigned char>& result) {
  if (maxResultBytes > (uint64_t(1) << 46)) return false;  // beyond any address space
  const size_t size = offsetof(SharedResult, bytes) + size_t(maxResultBytes);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return false;
  SharedResult* shared = static_cast<SharedResult*>(memory);
  int finished[2];
  if (pipe2(finished, O_CLOEXEC) != 0) {
    munmap(memory, size);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(finished[0]);
    runChild(work, number, input, length, shared, maxResultBytes, finished[1]);
  }
  close(finished[1]);
  const bool done = child > 0 && saidDone(finished[0]) && shared->length <= maxResultBytes;
  close(finished[0]);
  if (done) result.assign(shared->bytes, shared->bytes + shared->length);
  if (child > 0) reap(child);
  munmap(memory, size);
  return done;
}

}  // namespace

// The child is forked from a thread that never led an OpenMP team: libgomp keeps a team's
// threads for the thread that led it, and a child forked from that one, which has none of
// them, would wait for them forever at its first parallel loop; this thread's child starts
// a team of its own.
bool runIsolated(const char* name, uint64_t number, const unsigned char* input, size_t length,
                 uint64_t maxResultBytes, std::vector<unsigned char>& result) {
  result.clear();
  const IsolatedWork* work = isolatedWorkNamed(name);
  if (!work) return false;
  bool done = false;
  std::thread([&] {
    done = runForked(*work, number, input, length, maxResultBytes, result);
  }).join();
  return done;
}

void runIsolatedChildIfAsked(int, char**) {}
