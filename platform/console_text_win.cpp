// Text on a standard stream on Windows: a console shows bytes in its code page (ß as ├ƒ),
// so text for a console goes through WriteConsoleW as UTF-16; a pipe or a file still gets
// the UTF-8 bytes, which is what a program reading them expects.
#include "platform/console_text.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// The bytes of a UTF-8 sequence that began with this lead byte; 1 for anything else, which
// the conversion then shows as U+FFFD.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  return lead >= 0xC0 ? 2 : 1;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Where the sequence still waiting for its last bytes starts; the size when none is. A
// sequence has at most four bytes, so an unfinished one's lead is among the last three.
size_t unfinishedStart(const std::string& text) {
  for (size_t start = text.size(); start > 0 && text.size() - start < 3;) {
    const unsigned char byte = static_cast<unsigned char>(text[--start]);
    if (!isContinuation(byte))
      return start + sequenceLength(byte) > text.size() ? start : text.size();
  }
  return text.size();
}

HANDLE consoleOf(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// UTF-16 for UTF-8 that may hold bytes of no sequence: those become U+FFFD, not a failure.
std::wstring wideOf(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], length);
  return wide;
}

bool writeConsole(HANDLE console, const std::wstring& wide) {
  size_t done = 0;
  while (done < wide.size()) {
    // Older consoles refuse one call of much more than 64 KB.
    const DWORD piece = DWORD(std::min<size_t>(wide.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

// Per stream, the start of a sequence whose last bytes the next call brings.
std::mutex unfinishedMutex;
std::map<std::FILE*, std::string> unfinished;

}  // namespace

bool writeText(std::FILE* stream, const std::string& text) {
  const HANDLE console = consoleOf(stream);
  if (!console) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
  }
  // Bytes written to the stream before are still in its buffer and go first.
  std::fflush(stream);
  std::lock_guard<std::mutex> lock(unfinishedMutex);
  std::string& carried = unfinished[stream];
  std::string whole = carried + text;
  const size_t end = unfinishedStart(whole);
  carried = whole.substr(end);
  whole.resize(end);
  return writeConsole(console, wideOf(whole));
}

void answerOnStartingConsole() {
  const auto missing = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
  if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) std::freopen("CONOUT$", "w", stdout);
  if (err) std::freopen("CONOUT$", "w", stderr);
}
