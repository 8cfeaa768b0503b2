// The standard streams on Windows: the C runtime opens them in text mode, which would turn
// every byte 10 of a picture into 13 10 on the way out and cut the input at a byte 26.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

void useBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool isTerminal(std::FILE* stream) { return stream && _isatty(_fileno(stream)) != 0; }
