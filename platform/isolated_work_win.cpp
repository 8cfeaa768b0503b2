// Isolated work on Windows, which cannot fork: the program starts itself again with the
// work's name and number on its command line, hands it the input through one pipe and takes
// the result back through another.
#include "platform/isolated_work.h"

#include "platform/win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr char childSwitch[] = "--isolated-work";

bool writeAll(HANDLE to, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const DWORD piece = DWORD(std::min<size_t>(size, size_t(1) << 20));
    DWORD wrote = 0;
    if (!WriteFile(to, at, piece, &wrote, nullptr) || wrote == 0) return false;
    at += wrote;
    size -= wrote;
  }
  return true;
}

// Everything until the other end is closed; false past the limit or on a failed read.
bool readAll(HANDLE from, uint64_t maxBytes, std::vector<unsigned char>& bytes) {
  unsigned char chunk[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, chunk, sizeof chunk, &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE;
    if (got == 0) return true;
    if (uint64_t(got) > maxBytes - bytes.size()) return false;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

std::wstring programPath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

// A pipe whose one end the child inherits: the reading end for its input, the writing end
// for its output.
bool childPipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

struct Child {
  HANDLE process = nullptr;
  HANDLE input = nullptr;   // the parent's writing end of the child's input
  HANDLE output = nullptr;  // the parent's reading end of the child's output
};

bool startChild(const char* name, uint64_t number, Child& child) {
  const std::wstring program = programPath();
  if (program.empty()) return false;
  std::wstring command = L"\"" + program + L"\" " + wideText(childSwitch) + L" " + wideText(name) +
                         L" " + std::to_wstring(number);
  HANDLE inputRead = nullptr, outputWrite = nullptr;
  if (!childPipe(inputRead, child.input, true)) return false;
  if (!childPipe(child.output, outputWrite, false)) {
    CloseHandle(inputRead);
    CloseHandle(child.input);
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  const bool made = CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
  // The child's ends are the child's alone now: its end of the output closes with it.
  CloseHandle(inputRead);
  CloseHandle(outputWrite);
  if (!made) {
    CloseHandle(child.input);
    CloseHandle(child.output);
    return false;
  }
  CloseHandle(started.hThread);
  child.process = started.hProcess;
  return true;
}

LONG WINAPI endOnCrash(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool runIsolated(const char* name, uint64_t number, const unsigned char* input, size_t length,
                 uint64_t maxResultBytes, std::vector<unsigned char>& result) {
  result.clear();
  Child child;
  if (!isolatedWorkNamed(name) || !startChild(name, number, child)) return false;
  // The input goes in beside the reading: either pipe may fill while the other waits.
  std::thread feeder([&] {
    writeAll(child.input, input, length);
    CloseHandle(child.input);
  });
  const bool whole = readAll(child.output, maxResultBytes, result);
  if (!whole) TerminateProcess(child.process, 1);
  CloseHandle(child.output);
  feeder.join();
  WaitForSingleObject(child.process, INFINITE);
  DWORD code = 1;
  const bool finished = GetExitCodeProcess(child.process, &code) && code == 0;
  CloseHandle(child.process);
  if (whole && finished) return true;
  result.clear();
  return false;
}

void runIsolatedChildIfAsked(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], childSwitch) != 0) return;
  // A crash here is expected of some files: it ends the child at once, with no error report,
  // dialog or debugger for it (Wine starts one unless the program's own filter ends it).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(endOnCrash);
  const IsolatedWork* work = isolatedWorkNamed(argv[2]);
  const uint64_t number = std::strtoull(argv[3], nullptr, 10);
  std::vector<unsigned char> input;
  bool done = work && readAll(GetStdHandle(STD_INPUT_HANDLE), UINT64_MAX, input);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const ResultSink sink = [output](const void* bytes, size_t size) {
    return writeAll(output, bytes, size);
  };
  done = done && work->run(number, input.data(), input.size(), sink);
  // Ended here, with none of the libraries' detach code, where OpenMP's exit may hang under
  // Wine; what was written is in the pipe already.
  TerminateProcess(GetCurrentProcess(), done ? 0 : 1);
}
