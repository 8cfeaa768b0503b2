// Work that a hostile file may crash inside a library (a camera raw decoder), run in a child
// process, so that its crash is a failed result and never the program's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// Where the work hands over its result, a piece at a time; false once it cannot take more.
using ResultSink = std::function<bool(const void* bytes, size_t size)>;

// A piece of work known by its name, which is how a child started by the program finds it.
struct IsolatedWork {
  const char* name;
  // Does the work on the input with the number given, passing what it makes to the sink.
  bool (*run)(uint64_t number, const unsigned char* input, size_t length, const ResultSink& sink);
};

// The works known to this program, each registered once by the file that defines it (from a
// static initializer, so that a child finds it before main).
inline std::vector<IsolatedWork>& isolatedWorks() {
  static std::vector<IsolatedWork> works;
  return works;
}
inline bool registerIsolatedWork(const IsolatedWork& work) {
  isolatedWorks().push_back(work);
  return true;
}
inline const IsolatedWork* isolatedWorkNamed(const char* name) {
  for (const IsolatedWork& work : isolatedWorks())
    if (std::strcmp(work.name, name) == 0) return &work;
  return nullptr;
}

// Runs the registered work of that name in a child process. True, with result holding every
// byte it passed, when the work returned true; false, with result empty, when no such work
// is registered, it returned false, crashed, was killed or passed more than maxResultBytes,
// or when no child could be made.
bool runIsolated(const char* name, uint64_t number, const unsigned char* input, size_t length,
                 uint64_t maxResultBytes, std::vector<unsigned char>& result);

// Called first in the main of every program that decodes pictures: on Windows the child is
// the program started again. A process that runIsolated started does its work here and
// ends; any other returns at once. (On Linux the child is a fork, which never comes here.)
void runIsolatedChildIfAsked(int argc, char** argv);
