// brivane-cli: the window's decoders, rotations, operators and PNG and JPEG writers for
// batch work, behind one entry that the executable and its tests share.
#pragma once

#include <cstdio>

// The name the tool gives itself in its messages, help and version line.
constexpr const char* toolName = "brivane-cli";

// Exit statuses: every picture written; a usage error (nothing processed), an input whose
// damaged data was written as far as it decodes, or an output left alone (-n); at least one
// input failed. A run ends with the worst status of its inputs.
enum CliStatus : int {
  cliDone = 0,
  cliUsageError = 1,
  cliDamagedInput = 1,
  cliLeftAlone = 1,
  cliFileFailed = 2,
};

// Runs the tool on the command line as main receives it: an INPUT "-" reads in, an OUTPUT
// "-" writes the picture to out; the report lines go to out (to err with "-o -"), errors
// and the progress line to err.
int runCli(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);
