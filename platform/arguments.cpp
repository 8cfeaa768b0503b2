// Arguments and absolute paths on Linux, where argv and the file calls already speak UTF-8.
#include "platform/arguments.h"

#include <limits.h>
#include <stdlib.h>

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string absolutePath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}
