// The system language from the system's default language identifier, and the Windows
// names of the locales that go with the languages (with their ANSI code pages).
#include "platform/language.h"

#include <windows.h>

extern const char* const platformLocales[] = {
    "C",                   // languageOther
    "Korean_Korea.949",    // languageKorean
    "Japanese_Japan.932",  // languageJapanese
    "Chinese_China.936",   // languageChinese
};

SystemLanguage systemLanguage() {
  // The primary language is in the low bits; the territory (Taiwan or China) does not matter.
  switch (GetSystemDefaultLangID() & 0xff) {
    case LANG_KOREAN:
      return languageKorean;
    case LANG_JAPANESE:
      return languageJapanese;
    case LANG_CHINESE:
      return languageChinese;
    default:
      return languageOther;
  }
}
