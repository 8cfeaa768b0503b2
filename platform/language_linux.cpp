// The system language from LC_ALL, LC_MESSAGES and LANG, and the Linux names of the
// locales that go with the languages.
#include "platform/language.h"

#include <cstdlib>
#include <initializer_list>

extern const char* const platformLocales[] = {
    "C",            // languageOther
    "ko_KR.UTF-8",  // languageKorean
    "ja_JP.UTF-8",  // languageJapanese
    "zh_CN.UTF-8",  // languageChinese
};

SystemLanguage systemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return languageOfLocale(value);
  }
  return languageOther;
}
