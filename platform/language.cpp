// The system language from LC_ALL, LC_MESSAGES and LANG, and the locale and label font
// the program uses for it.
#include "platform/language.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct LanguageEntry {
  const char* code;
  SystemLanguage language;
  LanguageLook look;
};

// The Linux names of the Korean, Japanese and Chinese locales; the fonts are the
// program's label fonts, which fontconfig replaces by the nearest installed one.
const LanguageEntry languages[] = {
    {"ko", languageKorean, {"ko_KR.UTF-8", " Malgun Gothic"}},
    {"ja", languageJapanese, {"ja_JP.UTF-8", " Meiryo"}},
    {"zh", languageChinese, {"zh_CN.UTF-8", " Microsoft YaHei"}},
};
const LanguageLook otherLook = {"C", " Tahoma"};

}  // namespace

SystemLanguage languageOfLocale(const char* value) {
  if (!value)
    return languageOther;
  // The language code runs up to the territory, the code set or the modifier.
  const size_t length = std::strcspn(value, "_.@");
  for (const LanguageEntry& entry : languages) {
    if (length == std::strlen(entry.code) && std::strncmp(value, entry.code, length) == 0)
      return entry.language;
  }
  return languageOther;
}

SystemLanguage systemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return languageOfLocale(value);
  }
  return languageOther;
}

LanguageLook languageLook(SystemLanguage language) {
  for (const LanguageEntry& entry : languages) {
    if (entry.language == language)
      return entry.look;
  }
  return otherLook;
}

bool setProcessLocale(const char* locale) {
  const bool set = std::setlocale(LC_ALL, locale) != nullptr;
  std::setlocale(LC_NUMERIC, "C");
  return set;
}
