// Letter case of names on Linux: a folder folds case only where its file system says so,
// which nothing but a probe tells (ext4's casefold is per folder, FAT's per mount).
#include "platform/name_case.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <random>

namespace {

// A hidden name with letters of both cases, and the same name with each letter's case swapped.
void probeNames(const std::string& folder, std::string& name, std::string& swapped) {
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
  name = pathInFolder(folder, std::string(".Brivane-Case-") + suffix);
  swapped = pathInFolder(folder, std::string(".bRIVANE-cASE-") + suffix);
}

// Decodes one UTF-8 sequence at text[at]; U+FFFD, one byte long, for a broken one.
char32_t decodeAt(const std::string& text, size_t& at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const int length = lead < 0x80         ? 1
                     : (lead >> 5) == 6  ? 2
                     : (lead >> 4) == 14 ? 3
                     : (lead >> 3) == 30 ? 4
                                         : 0;
  if (length == 0 || at + size_t(length) > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i)
    point = point << 6 | (static_cast<unsigned char>(text[at + size_t(i)]) & 0x3F);
  at += size_t(length);
  return point;
}

void encode(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += char(point);
  } else if (point < 0x800) {
    out += char(0xC0 | point >> 6);
    out += char(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += char(0xE0 | point >> 12);
    out += char(0x80 | (point >> 6 & 0x3F));
    out += char(0x80 | (point & 0x3F));
  } else {
    out += char(0xF0 | point >> 18);
    out += char(0x80 | (point >> 12 & 0x3F));
    out += char(0x80 | (point >> 6 & 0x3F));
    out += char(0x80 | (point & 0x3F));
  }
}

}  // namespace

bool folderFoldsCase(const std::string& folder) {
  std::string name;
  std::string swapped;
  probeNames(folder, name, swapped);
  const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  struct stat made {};
  struct stat found {};
  const bool folds = fstat(descriptor, &made) == 0 && stat(swapped.c_str(), &found) == 0 &&
                     made.st_dev == found.st_dev && made.st_ino == found.st_ino;
  close(descriptor);
  unlink(name.c_str());
  return folds;
}

// Upper case, as Windows and FAT compare; through the C library's Unicode tables, which the
// program's own locale (perhaps "C") need not have.
std::string caseFolded(const std::string& name) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::string folded;
  for (size_t at = 0; at < name.size();) {
    const char32_t point = decodeAt(name, at);
    encode(unicode        ? char32_t(towupper_l(wint_t(point), unicode))
           : point < 0x80 ? char32_t(std::towupper(wint_t(point)))
                          : point,
           folded);
  }
  return folded;
}
