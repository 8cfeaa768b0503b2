// brivane-cli: the window's decoders, rotations, operators and PNG and JPEG writers for
// batch work, behind one entry that the executable and its tests share.
#pragma once

#include <cstdio>

// The name the tool gives itself in its messages, help and version line.
constexpr const char* toolName = "brivane-cli";

// Exit statuses, one meaning each: every picture written; an input whose damaged data was
// written as far as it decodes; an input that could not be used; an output left alone (-n);
// a usage error, found before any work (sysexits.h's EX_USAGE). A run ends with the worst of
// its inputs, from worst to best: 2, 1, 3, 0.
enum CliStatus : int {
  cliDone = 0,
  cliDamagedInput = 1,
  cliFileFailed = 2,
  cliLeftAlone = 3,
  cliUsageError = 64,
};

// Runs the tool on the command line as main receives it: an INPUT "-" reads in, an OUTPUT
// "-" writes the picture to out; the report lines go to out (to err with "-o -"), errors
// and the progress line to err.
int runCli(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);
