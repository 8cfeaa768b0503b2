// Isolated work on Linux: the work runs in a forked child, which shares the input without a
// copy, writes its result into a file in memory that the parent reads and says when it is
// done.
#include "platform/isolated_work.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

bool writeAll(int fd, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t wrote = write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= size_t(wrote);
  }
  return true;
}

[[noreturn]] void runChild(const IsolatedWork& work, uint64_t number, const unsigned char* input,
                           size_t length, int result, uint64_t room, int finished) {
  // A crash here is expected of some files: no core file of a copy of the whole program.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  uint64_t filled = 0;
  const ResultSink sink = [&](const void* bytes, size_t size) {
    if (size > room - filled || !writeAll(result, bytes, size)) return false;
    filled += size;
    return true;
  };
  const char done = 1;
  // The parent takes the result as soon as it hears, while this process is taken down.
  if (work.run(number, input, length, sink)) writeAll(finished, &done, 1);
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

// The whole file, when it holds no more than maxBytes.
bool readResult(int file, uint64_t maxBytes, std::vector<unsigned char>& result) {
  struct stat status;
  if (fstat(file, &status) != 0 || uint64_t(status.st_size) > maxBytes) return false;
  result.resize(size_t(status.st_size));
  size_t filled = 0;
  while (filled < result.size()) {
    const ssize_t got = pread(file, result.data() + filled, result.size() - filled, off_t(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += size_t(got);
  }
  return true;
}

void reap(pid_t child) {
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool runForked(const IsolatedWork& work, uint64_t number, const unsigned char* input, size_t length,
               uint64_t maxResultBytes, std::vector<unsigned char>& result) {
  int finished[2];
  const int file = memfd_create("brivane-isolated-result", MFD_CLOEXEC);
  if (file < 0) return false;
  if (pipe2(finished, O_CLOEXEC) != 0) {
    close(file);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(finished[0]);
    runChild(work, number, input, length, file, maxResultBytes, finished[1]);
  }
  close(finished[1]);
  const bool done = child > 0 && saidDone(finished[0]) && readResult(file, maxResultBytes, result);
  close(finished[0]);
  close(file);
  if (child > 0) reap(child);
  if (!done) result.clear();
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
