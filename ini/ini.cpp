// The INI file engine: line parsing, value cleaning and quoting, reads, and writes through
// an in-place overwrite or a copy written safely over the original.
#include "ini/ini.h"

#include "platform/file_closer.h"
#include "platform/file_open.h"
#include "platform/safe_write.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int numberBufferSize = 64;
// Room for a key line's key: the rest of the line keeps at least "=", CR LF and the zero.
constexpr int keyLimit = INI_BUFFERSIZE - 3;
constexpr int sectionNameLimit = INI_BUFFERSIZE - 4;

enum class CopyOption { plain, enquote, dequote };

bool isBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

char* skipBlanks(char* text) {
  while (isBlank(*text)) ++text;
  return text;
}

// Same length and equal letters without regard to case.
bool sameName(const char* text, size_t length, const char* name) {
  if (std::strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    const int a = std::tolower(static_cast<unsigned char>(text[i]));
    const int b = std::tolower(static_cast<unsigned char>(name[i]));
    if (a != b) return false;
  }
  return true;
}

// One line, or the next piece of a line longer than INI_BUFFERSIZE - 1 bytes. NUL bytes are
// kept, so the length returned is the number of bytes consumed; the parsers below see the
// text up to the first NUL. Returns 0 at the end of the file.
int readLine(FILE* file, char* line) {
  int length = 0;
  while (length < INI_BUFFERSIZE - 1) {
    const int c = std::getc(file);
    if (c == EOF) break;
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = 0;
  return length;
}

// A line starting with "[" ends the section before it, whether or not it has a "]".
bool startsSection(char* line) { return *skipBlanks(line) == '['; }

bool isSectionLine(char* line, const char* name) {
  char* open = skipBlanks(line);
  if (*open != '[') return false;
  const char* close = std::strrchr(open, ']');
  return close && sameName(open + 1, static_cast<size_t>(close - open - 1), name);
}

struct KeyLine {
  const char* key = nullptr;
  size_t keyLength = 0;
  char* value = nullptr;
};

// False for comments, section lines and lines with neither "=" nor ":".
bool splitKeyLine(char* line, KeyLine* entry) {
  char* start = skipBlanks(line);
  if (*start == '[' || *start == ';' || *start == '#') return false;
  char* separator = std::strchr(start, '=');
  if (!separator) separator = std::strchr(start, ':');
  if (!separator) return false;
  char* keyEnd = separator;
  while (keyEnd > start && isBlank(keyEnd[-1])) --keyEnd;
  entry->key = start;
  entry->keyLength = static_cast<size_t>(keyEnd - start);
  entry->value = skipBlanks(separator + 1);
  return true;
}

bool isKeyLine(char* line, const char* key) {
  KeyLine entry;
  return splitKeyLine(line, &entry) && sameName(entry.key, entry.keyLength, key);
}

// Cuts the comment and the trailing blanks off value in place and strips enclosing quotes;
// returns the start of the result and, in option, how its inner quotes are to be copied.
char* cleanValue(char* value, CopyOption* option) {
  bool inside = false;
  char* end = value;
  for (; *end; ++end) {
    if ((end[0] == '"' || end[0] == '\\') && end[1] == '"') {
      ++end;  // an escaped quote neither opens nor closes
    } else if (*end == '"') {
      inside = !inside;
    } else if (!inside && (*end == ';' || *end == '#')) {
      break;
    }
  }
  while (end > value && isBlank(end[-1])) --end;
  *end = 0;
  *option = CopyOption::plain;
  if (end - value >= 2 && value[0] == '"' && end[-1] == '"') {
    end[-1] = 0;
    *option = CopyOption::dequote;
    return value + 1;
  }
  return value;
}

// Copies source into destination within limit bytes, the terminating zero included. Unquoting
// only shrinks the text, so it may copy forward inside one buffer.
int copyText(char* destination, const char* source, int limit, CopyOption option) {
  if (limit <= 0) return 0;
  int length = 0;
  if (option == CopyOption::enquote && limit > 2) {
    destination[length++] = '"';
    for (; *source; ++source) {
      const int needed = *source == '"' ? 2 : 1;
      if (length + needed > limit - 2) break;  // the closing quote and the zero must still fit
      if (*source == '"') destination[length++] = '\\';
      destination[length++] = *source;
    }
    destination[length++] = '"';
  } else {
    while (*source && length < limit - 1) {
      if (option == CopyOption::dequote && (source[0] == '\\' || source[0] == '"') &&
          source[1] == '"') {
        ++source;
      }
      destination[length++] = *source++;
    }
  }
  destination[length] = 0;
  return length;
}

bool needsQuotes(const char* value) {
  const size_t length = std::strlen(value);
  return std::strpbrk(value, "\";#") || (length > 0 && value[length - 1] == ' ');
}

// key=value CR LF, never longer than INI_BUFFERSIZE - 1 bytes; returns its length.
int formatKeyLine(char* line, const char* key, const char* value) {
  const int keyLength = copyText(line, key, keyLimit, CopyOption::plain);
  int length = keyLength;
  line[length++] = '=';
  length += copyText(line + length, value, keyLimit - keyLength,
                     needsQuotes(value) ? CopyOption::enquote : CopyOption::plain);
  line[length++] = '\r';
  line[length++] = '\n';
  line[length] = 0;
  return length;
}

int formatSectionLine(char* line, const char* name) {
  int length = 0;
  line[length++] = '[';
  length += copyText(line + length, name, sectionNameLimit, CopyOption::plain);
  line[length++] = ']';
  line[length++] = '\r';
  line[length++] = '\n';
  line[length] = 0;
  return length;
}

bool hasSection(const char* section) { return section && *section; }

// Leaves the file after the matching section line, or at its end when there is none.
bool findSection(FILE* file, const char* section, char* line) {
  while (readLine(file, line) > 0) {
    if (isSectionLine(line, section)) return true;
  }
  return false;
}

// Searches the key in the section and copies its cleaned value into output (which may be
// line itself). When lineStart is given it receives the start of each examined line, so after
// a hit it holds the start of the key line.
bool findEntry(FILE* file, const char* section, const char* key, char* line, char* output,
               int outputSize, long* lineStart) {
  if (hasSection(section) && !findSection(file, section, line)) return false;
  for (;;) {
    if (lineStart) *lineStart = std::ftell(file);
    if (readLine(file, line) == 0 || startsSection(line)) return false;
    KeyLine entry;
    if (!splitKeyLine(line, &entry) || !sameName(entry.key, entry.keyLength, key)) continue;
    CopyOption option = CopyOption::plain;
    const char* value = cleanValue(entry.value, &option);
    copyText(output, value, outputSize, option);
    return true;
  }
}

bool writeBytes(FILE* file, const char* bytes, int length) {
  return std::fwrite(bytes, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}

// The copy from the input into the temporary file. Lines to keep are not held in memory: only
// the position where they start (mark) and their byte count are remembered, and they are read
// again when flushed. Lines to drop are skipped by moving the mark past them.
struct Copier {
  FILE* input = nullptr;
  FILE* output = nullptr;
  char* line = nullptr;
  long mark = 0;
  int pending = 0;
  bool failed = false;
};

void writeOut(Copier& copier, const char* bytes, int length) {
  if (!writeBytes(copier.output, bytes, length)) copier.failed = true;
}

bool addToCache(Copier& copier, int length) {
  if (copier.pending + length >= INI_BUFFERSIZE) return false;
  copier.pending += length;
  return true;
}

// Writes the pending lines; true when they were more than a bare line end and ended in CR LF.
bool flushCache(Copier& copier) {
  bool endsWithCrLf = false;
  if (std::fseek(copier.input, copier.mark, SEEK_SET) != 0) copier.failed = true;
  if (copier.pending > 0) {
    const size_t count = static_cast<size_t>(copier.pending);
    if (std::fread(copier.line, 1, count, copier.input) != count) copier.failed = true;
    writeOut(copier, copier.line, copier.pending);
    endsWithCrLf = count > 2 && copier.line[count - 2] == '\r' && copier.line[count - 1] == '\n';
  }
  copier.mark = std::ftell(copier.input);
  copier.pending = 0;
  return endsWithCrLf;
}

// Keeps the line just read, whose bytes end at the input's position.
void keepLine(Copier& copier, int length) {
  if (addToCache(copier, length)) return;
  flushCache(copier);
  readLine(copier.input, copier.line);  // the flush used the buffer and stopped at this line
  addToCache(copier, length);
}

// Drops the line just read; only called while nothing is pending.
void dropLine(Copier& copier) { copier.mark = std::ftell(copier.input); }

// Writes what goes at the end of the file or of the last section: a line end first unless
// the copied text ended with one, so the new lines never join the last old one.
void appendAtEnd(Copier& copier, const char* section, const char* key, const char* value) {
  const bool endsWithCrLf = flushCache(copier);
  if (!key || !value) return;
  if (!endsWithCrLf) writeOut(copier, "\r\n", 2);
  if (section) writeOut(copier, copier.line, formatSectionLine(copier.line, section));
  writeOut(copier, copier.line, formatKeyLine(copier.line, key, value));
}

// Caches the lines before the matching section line; keeps that line when a key is given and
// drops it when the whole section goes. False at the end of the file.
bool passToSection(Copier& copier, const char* section, const char* key) {
  int length = 0;
  while ((length = readLine(copier.input, copier.line)) > 0) {
    if (!isSectionLine(copier.line, section)) {
      keepLine(copier, length);
    } else if (key) {
      keepLine(copier, length);
      return true;
    } else {
      flushCache(copier);
      readLine(copier.input, copier.line);
      dropLine(copier);
      return true;
    }
  }
  return false;
}

void copyRest(Copier& copier) {
  int length = 0;
  while ((length = readLine(copier.input, copier.line)) > 0) keepLine(copier, length);
  flushCache(copier);
}

// Copies the input with the change applied: the key line replaced, added at the end of its
// section or dropped, or the section dropped with every line up to the next section line.
void copyWithChange(Copier& copier, const char* section, const char* key, const char* value) {
  if (hasSection(section) && !passToSection(copier, section, key)) {
    appendAtEnd(copier, section, key, value);
    return;
  }
  flushCache(copier);
  const bool matchKeys = key && *key;
  int length = 0;
  for (;;) {
    length = readLine(copier.input, copier.line);
    if (length == 0) {
      appendAtEnd(copier, nullptr, key, value);
      return;
    }
    if (startsSection(copier.line) || (matchKeys && isKeyLine(copier.line, key))) break;
    if (key) {
      keepLine(copier, length);
    } else {
      dropLine(copier);
    }
  }
  flushCache(copier);
  if (key && value) writeOut(copier, copier.line, formatKeyLine(copier.line, key, value));
  readLine(copier.input, copier.line);
  if (startsSection(copier.line)) {
    keepLine(copier, length);
  } else {
    dropLine(copier);  // the old key line
  }
  copyRest(copier);
}

// The full rewrite. The copy replaces the file in one step, each time through a temporary
// file of its own, so at every moment the file holds either its old or its new contents and
// any failure leaves it as it was.
int rewriteFile(FILE* input, const char* section, const char* key, const char* value,
                const char* fileName, char* line) {
  Copier copier;
  copier.input = input;
  copier.line = line;
  const bool written = writeFileSafely(fileName, [&](FILE* output) {
    copier.output = output;
    copyWithChange(copier, section, key, value);
    return !copier.failed && !std::ferror(input);
  });
  return written ? 1 : 0;
}

// A file that does not exist yet, which appears whole or not at all.
int createFile(const char* section, const char* key, const char* value, const char* fileName,
               char* line) {
  const bool written = writeFileSafely(fileName, [&](FILE* output) {
    if (hasSection(section) && !writeBytes(output, line, formatSectionLine(line, section))) {
      return false;
    }
    return writeBytes(output, line, formatKeyLine(line, key, value));
  });
  return written ? 1 : 0;
}

enum class ShortCut { none, unchanged, overwritten, failed };

// Only into the file that was read: one that another writer put in its place meanwhile may
// hold its lines elsewhere, so it takes the full rewrite instead.
ShortCut overwriteLine(FILE* input, const char* fileName, long start, const char* line,
                       int length) {
  OpenFile file(openFile(fileName, "r+b"));
  if (!file) return ShortCut::failed;
  if (!sameOpenFile(input, file.get())) return ShortCut::none;
  bool complete =
      std::fseek(file.get(), start, SEEK_SET) == 0 && writeBytes(file.get(), line, length);
  complete = std::fclose(file.release()) == 0 && complete;
  return complete ? ShortCut::overwritten : ShortCut::failed;
}

// The two ways to write a value without copying the file: it is stored already, or the new
// key line has the old one's length and goes over it.
ShortCut tryShortCut(FILE* input, const char* section, const char* key, const char* value,
                     const char* fileName, char* line) {
  long lineStart = 0;
  if (!findEntry(input, section, key, line, line, INI_BUFFERSIZE, &lineStart))
    return ShortCut::none;
  if (std::strcmp(line, value) == 0) return ShortCut::unchanged;
  const long oldLength = std::ftell(input) - lineStart;
  const int newLength = formatKeyLine(line, key, value);
  if (newLength != oldLength) return ShortCut::none;
  return overwriteLine(input, fileName, lineStart, line, newLength);
}

}  // namespace

int iniGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                 int bufferSize, const char* fileName) {
  if (!buffer || !key || bufferSize <= 0) return 0;
  char line[INI_BUFFERSIZE];
  const OpenFile file(fileName ? openRegularFile(fileName) : nullptr);
  if (file && findEntry(file.get(), section, key, line, buffer, bufferSize, nullptr)) {
    return static_cast<int>(std::strlen(buffer));
  }
  return copyText(buffer, defaultValue ? defaultValue : "", bufferSize, CopyOption::plain);
}

int32_t iniGetInteger(const char* section, const char* key, int32_t defaultValue,
                      const char* fileName) {
  if (!key) return defaultValue;
  char text[numberBufferSize];
  if (iniGetString(section, key, "", text, numberBufferSize, fileName) == 0) return defaultValue;
  const int base = (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  const long value = std::strtol(text, nullptr, base);
  // A 32-bit conversion saturates; keep that where long is wider, rather than wrap.
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

float iniGetReal(const char* section, const char* key, float defaultValue, const char* fileName) {
  if (!key) return defaultValue;
  char text[numberBufferSize];
  if (iniGetString(section, key, "", text, numberBufferSize, fileName) == 0) return defaultValue;
  const double value = std::strtod(text, nullptr);
  // Narrowing a double beyond the float range is undefined; it reads as infinity.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    return value < 0 ? -HUGE_VALF : HUGE_VALF;
  }
  return static_cast<float>(value);
}

int iniPutString(const char* section, const char* key, const char* value, const char* fileName) {
  if (!fileName) return 0;
  if (value && std::strchr(value, '\n')) return 0;  // it would become two lines
  char line[INI_BUFFERSIZE];
  const OpenFile input(openRegularFile(fileName));
  if (!input) {
    if (!key || !value) return 1;  // nothing to delete
    // Only a missing file is made: one that exists but cannot be read, or is no regular file,
    // is never written over.
    return errno == ENOENT ? createFile(section, key, value, fileName, line) : 0;
  }
  if (key && value) {
    const ShortCut shortCut = tryShortCut(input.get(), section, key, value, fileName, line);
    if (shortCut != ShortCut::none) return shortCut == ShortCut::failed ? 0 : 1;
    std::rewind(input.get());
  }
  return rewriteFile(input.get(), section, key, value, fileName, line);
}

int iniPutInteger(const char* section, const char* key, int32_t value, const char* fileName) {
  char text[16];
  int length = 0;
  int32_t rest = value;
  do {
    const int digit = rest % 10;  // negative for a negative value, so INT32_MIN needs no negation
    text[length++] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
    rest /= 10;
  } while (rest != 0);
  if (value < 0) text[length++] = '-';
  std::reverse(text, text + length);
  text[length] = 0;
  return iniPutString(section, key, text, fileName);
}

int iniPutReal(const char* section, const char* key, float value, const char* fileName) {
  char text[72];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return iniPutString(section, key, text, fileName);
}
