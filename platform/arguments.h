// The program's arguments as UTF-8 and paths made absolute: on Windows the narrow argv is
// in the ANSI code page, so the arguments come from the wide command line instead.
#pragma once

#include <string>
#include <vector>

// The arguments the program was started with, the program's name first, as UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

// The path made absolute against the current folder; the path itself when it cannot be.
std::string absolutePath(const char* path);

// Pointers into the strings, null-terminated like argv, for code that takes argc and argv.
inline std::vector<char*> argumentPointers(std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  return pointers;
}
