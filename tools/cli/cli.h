// brivane-cli: the window's decoders, rotations, operators and PNG writer for batch work,
// behind one entry that the executable and its tests share.
#pragma once

#include <cstdio>

// Exit statuses: every picture written; a usage error (nothing processed) or an input
// whose damaged data was written as far as it decodes; at least one input failed. A run
// ends with the worst status of its inputs.
enum CliStatus : int {
  cliDone = 0,
  cliUsageError = 1,
  cliDamagedInput = 1,
  cliFileFailed = 2,
};

// Runs the tool on the command line as main receives it; results go to out, errors to err.
int runCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
