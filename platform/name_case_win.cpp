// Letter case of names on Windows: NTFS and FAT compare names in upper case, by the system's
// own table, which LCMapStringW applies in the invariant locale.
#include "platform/name_case.h"

#include "platform/win32.h"

bool folderFoldsCase(const std::string&) { return true; }

std::string caseFolded(const std::string& name) {
  std::wstring wide = wideText(name.c_str());
  if (wide.empty()) return name;
  std::wstring upper(wide.size(), L'\0');
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), int(wide.size()), &upper[0],
                   int(upper.size())) != int(wide.size()))
    return utf8Text(wide.c_str());
  return utf8Text(upper.c_str());
}
