// What the program's command line asks before any window exists: the help, the version, or
// an option it does not know, each answered on the terminal without a display.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The exit status of a command line the program cannot follow (EX_USAGE of sysexits.h).
constexpr int commandLineUsageError = 64;

// Answers --help (or -h) and --version on out, and reports an unknown option on err. True when
// it answered, with the status the program is to exit with in exitCode; false when the window
// is to open, with the picture path, if any, as the first argument after the program's name.
// An argument is an option when it starts with "-" and is longer than that.
bool answerCommandLine(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                       int& exitCode);
