// Isolated work on Linux: the work runs in a forked child (which shares the input without a
// copy) that writes its result into a pipe.
#include "platform/isolated_work.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
                           size_t length, int out) {
  // A crash here is expected of some files: no core file of a copy of the whole program.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const ResultSink sink = [out](const void* bytes, size_t size) {
    return writeAll(out, bytes, size);
  };
  const bool done = work.run(number, input, length, sink);
  // _exit: the parent's buffered output and exit handlers are the parent's alone.
  _exit(done ? 0 : 1);
}

// Everything the child writes until it closes the pipe; false past the limit.
bool readAll(int fd, uint64_t maxBytes, std::vector<unsigned char>& result) {
  unsigned char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (uint64_t(got) > maxBytes - result.size()) return false;
    result.insert(result.end(), chunk, chunk + got);
  }
}

bool finishedWell(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runForked(const IsolatedWork& work, uint64_t number, const unsigned char* input, size_t length,
               uint64_t maxResultBytes, std::vector<unsigned char>& result) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    runChild(work, number, input, length, ends[1]);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return false;
  }
  const bool whole = readAll(ends[0], maxResultBytes, result);
  close(ends[0]);
  if (!whole) kill(child, SIGKILL);
  const bool finished = finishedWell(child);
  if (whole && finished) return true;
  result.clear();
  return false;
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
