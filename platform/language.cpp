// The languages the program knows, by locale value and by label font, and the process locale;
// the system's language and its locale names are in language_linux.cpp and language_win.cpp.
#include "platform/language.h"

#include <clocale>
#include <cstring>

// The C runtime's locale names on this platform, indexed by SystemLanguage.
extern const char* const platformLocales[];

namespace {

struct LanguageEntry {
  const char* code;
  SystemLanguage language;
  const char* font;
};

// The fonts are the program's label fonts; where one is missing, the system (fontconfig on
// Linux, font linking on Windows) puts the nearest installed one in its place.
const LanguageEntry languages[] = {
    {"ko", languageKorean, " Malgun Gothic"},
    {"ja", languageJapanese, " Meiryo"},
    {"zh", languageChinese, " Microsoft YaHei"},
};
const char* const otherFont = " Tahoma";

}  // namespace

SystemLanguage languageOfLocale(const char* value) {
  if (!value) return languageOther;
  // The language code runs up to the territory, the code set or the modifier.
  const size_t length = std::strcspn(value, "_.@");
  for (const LanguageEntry& entry : languages) {
    if (length == std::strlen(entry.code) && std::strncmp(value, entry.code, length) == 0)
      return entry.language;
  }
  return languageOther;
}

LanguageLook languageLook(SystemLanguage language) {
  for (const LanguageEntry& entry : languages) {
    if (entry.language == language) return {platformLocales[language], entry.font};
  }
  return {platformLocales[languageOther], otherFont};
}

bool setProcessLocale(const char* locale) {
  const bool set = std::setlocale(LC_ALL, locale) != nullptr;
  std::setlocale(LC_NUMERIC, "C");
  return set;
}
