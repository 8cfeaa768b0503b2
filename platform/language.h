// The system language (from the locale environment on Linux, the system's default language
// on Windows), with the C runtime locale and the label font that go with it.
#pragma once

enum SystemLanguage {
  languageOther,
  languageKorean,
  languageJapanese,
  languageChinese,
};

// On Linux the language named by the first set, non-empty one of LC_ALL, LC_MESSAGES and
// LANG, judged by its language code ("ja" in "ja_JP.UTF-8"), other when none is set; on
// Windows the primary language of GetSystemDefaultLangID.
SystemLanguage systemLanguage();

// The language of one locale value such as "ko_KR.UTF-8", "zh_TW" or "C".
SystemLanguage languageOfLocale(const char* value);

struct LanguageLook {
  const char* locale;  // for setlocale, in this platform's naming; "C" for every other language
  const char* font;    // for Fl::set_font, with the toolkit's leading style character
};

// The locale and label font for the language; the texts live as long as the program.
LanguageLook languageLook(SystemLanguage language);

// Sets the C runtime locale for every category, then puts numbers back to "C", so that
// they are always written and read with a full stop. False when the locale is not
// installed; the numbers are "C" all the same.
bool setProcessLocale(const char* locale);
