// The standard streams on POSIX systems: already binary; a terminal is what isatty says.
// Windows has its own form in standard_streams_win.cpp.
#include "platform/standard_streams.h"

#include <unistd.h>

void useBinaryStandardStreams() {}

bool isTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }
