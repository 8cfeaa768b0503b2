// Text on a standard stream on POSIX systems: terminals take UTF-8 as they are, so the
// bytes go out unchanged. Windows has its own form in console_text_win.cpp.
#include "platform/console_text.h"

bool writeText(std::FILE* stream, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}

// Terminal programs here always have their standard streams.
void answerOnStartingConsole() {}
