// Names as they may be printed: a file name may hold any byte but '/', and control characters
// sent raw to a terminal or a window title would retitle, clear or redraw it.
#pragma once

#include <cstdio>
#include <string>

// The UTF-8 name with every control character shown as an escape: "\n", "\t", "\r", else
// three octal digits ("\033"); C1 controls (U+0080 to U+009F) take the octal form of both of
// their bytes. Other bytes, backslashes included (they separate Windows paths), stay as they are.
inline std::string shownName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool c1 = c == 0xC2 && i + 1 < name.size() &&
                    (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80;
    if (c >= 0x20 && c != 0x7F && !c1) {
      shown += char(c);
      continue;
    }
    if (c == '\n' || c == '\t' || c == '\r') {
      shown += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
      continue;
    }
    char octal[12];
    if (c1) {
      std::snprintf(octal, sizeof octal, "\\%03o\\%03o", c,
                    unsigned(static_cast<unsigned char>(name[++i])));
    } else {
      std::snprintf(octal, sizeof octal, "\\%03o", c);
    }
    shown += octal;
  }
  return shown;
}
