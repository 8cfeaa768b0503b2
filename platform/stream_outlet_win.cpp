// The outlet on Windows, which has no path for a descriptor: a named pipe of the process's
// own, whose bytes a thread copies into the stream. The system removes the pipe with the
// last handle to it, so no way the process ends leaves a file of the picture behind.
#include "platform/stream_outlet.h"

#include "platform/win32.h"

#include <cerrno>
#include <random>

namespace {

constexpr DWORD pipeBuffer = 65536;

std::wstring pipeName() {
  std::random_device random;
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\brivane-cli-%08x%08x",
                unsigned(random()), unsigned(random()));
  return name;
}

// One instance that only this process can have made, so no other process can pose as it.
HANDLE createPipe(const std::wstring& name) {
  return CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      pipeBuffer, 0, nullptr);
}

// A writer that came before the wait, even one already gone, has still left its bytes.
bool connected(HANDLE pipe) {
  if (ConnectNamedPipe(pipe, nullptr)) return true;
  const DWORD error = GetLastError();
  return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}

// Copies everything the writer sends into the stream; false once a byte was lost. The pipe
// is closed as soon as the stream fails, so that the writer's next write fails too instead
// of waiting for a reader that is gone.
bool relay(HANDLE pipe, std::FILE* stream) {
  bool ok = connected(pipe);
  char chunk[pipeBuffer];
  DWORD got = 0;
  while (ok && ReadFile(pipe, chunk, sizeof chunk, &got, nullptr)) {
    ok = std::fwrite(chunk, 1, got, stream) == got;
  }
  ok = ok && GetLastError() == ERROR_BROKEN_PIPE;
  CloseHandle(pipe);
  return ok;
}

// A writer that never opened the pipe leaves the copier waiting for one: a visit of our own
// ends that wait. Where a writer did connect, the pipe is busy or gone and nothing happens.
void endWait(const std::string& path) {
  const HANDLE visit = CreateFileW(wideText(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (visit != INVALID_HANDLE_VALUE) CloseHandle(visit);
}

}  // namespace

StreamOutlet::StreamOutlet(std::FILE* stream) : stream_(stream) {
  if (std::fflush(stream) != 0) return;
  const std::wstring name = pipeName();
  const HANDLE pipe = createPipe(name);
  if (pipe == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return;
  }
  copier_ = std::thread([this, pipe] { copied_ = relay(pipe, stream_); });
  path_ = utf8Text(name.c_str());
}

bool StreamOutlet::finish() {
  if (finished_) return copied_;
  finished_ = true;
  if (!copier_.joinable()) return copied_ = false;
  endWait(path_);
  copier_.join();
  if (!copied_) errno = EPIPE;
  return copied_ && std::fflush(stream_) == 0;
}

StreamOutlet::~StreamOutlet() { finish(); }
