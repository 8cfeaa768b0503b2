// The system language and the toolkit's set-up: the language each locale names, which
// variable wins, each language's locale and font, and numbers with a full stop.
#include "tests/app/window_fixtures.h"
#include "platform/language.h"

#include <FL/Fl_Tooltip.H>
#include <FL/fl_ask.H>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace windowfixtures;

TEST(Language, LocaleValuesNameTheirLanguage) {
  const struct {
    const char* value;
    SystemLanguage language;
  } cases[] = {
      {"ko_KR.UTF-8", languageKorean},
      {"ko", languageKorean},
      {"ko_KR.eucKR", languageKorean},
      {"ja_JP.UTF-8", languageJapanese},
      {"ja_JP@cjknarrow", languageJapanese},
      {"ja", languageJapanese},
      {"zh_CN.UTF-8", languageChinese},
      {"zh_TW.Big5", languageChinese},
      {"zh_HK", languageChinese},
      {"de_DE.UTF-8", languageOther},
      {"en_US.UTF-8", languageOther},
      {"en_GB", languageOther},
      {"C", languageOther},
      {"C.UTF-8", languageOther},
      {"POSIX", languageOther},
      {"kok_IN", languageOther},
      {"jam", languageOther},
      {"zhx", languageOther},
      {"", languageOther},
      {nullptr, languageOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(languageOfLocale(c.value), c.language) << (c.value ? c.value : "null");
}

TEST(Language, FirstSetVariableWins) {
  const struct {
    const char* all;
    const char* messages;
    const char* lang;
    SystemLanguage language;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", languageJapanese},
      {"de_DE.UTF-8", nullptr, "ja_JP.UTF-8", languageOther},
      {nullptr, "ko_KR.UTF-8", "ja_JP.UTF-8", languageKorean},
      {"", "zh_CN.UTF-8", "de_DE", languageChinese},  // an empty variable counts as unset
      {"", "", "ko_KR", languageKorean},
      {"", "", "", languageOther},
      {nullptr, nullptr, nullptr, languageOther},
      {"ja_JP", "C", "C", languageJapanese},
  };
  for (const auto& c : cases) {
    setEnv("LC_ALL", c.all);
    setEnv("LC_MESSAGES", c.messages);
    setEnv("LANG", c.lang);
    EXPECT_EQ(systemLanguage(), c.language)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  setEnv("LC_ALL", nullptr);
  setEnv("LC_MESSAGES", nullptr);
  setEnv("LANG", "C");
}

TEST(Language, EachLanguageHasItsLocaleAndFont) {
  const struct {
    SystemLanguage language;
    const char* locale;
    const char* font;
  } cases[] = {
      {languageKorean, "ko_KR.UTF-8", " Malgun Gothic"},
      {languageJapanese, "ja_JP.UTF-8", " Meiryo"},
      {languageChinese, "zh_CN.UTF-8", " Microsoft YaHei"},
      {languageOther, "C", " Tahoma"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(languageLook(c.language).locale, c.locale);
    EXPECT_STREQ(languageLook(c.language).font, c.font);
  }
}

TEST(Language, NumbersAlwaysUseAFullStop) {
  for (const char* locale : {"C", "de_DE.UTF-8", "ja_JP.UTF-8", "no_SUCH.locale"}) {
    setProcessLocale(locale);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << locale;
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1.50") << locale;
    EXPECT_DOUBLE_EQ(std::atof("2.25"), 2.25) << locale;
  }
  EXPECT_TRUE(setProcessLocale("C"));
  EXPECT_FALSE(setProcessLocale("no_SUCH.locale"));
}

TEST(Startup, LanguageAndToolkitSetUp) {
  const struct {
    const char* lang;
    const char* font;
  } cases[] = {{"ja_JP.UTF-8", " Meiryo"},
               {"de_DE.UTF-8", " Tahoma"},
               {"en_US.UTF-8", " Tahoma"},
               {"C", " Tahoma"}};
  setEnv("LC_ALL", nullptr);
  setEnv("LC_MESSAGES", nullptr);
  for (const auto& c : cases) {
    setEnv("LANG", c.lang);
    applySystemLanguage();
    setupToolkit();
    EXPECT_STREQ(Fl::get_font(FL_FREE_FONT), c.font) << c.lang;
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << c.lang;
  }
  EXPECT_STREQ(Fl_Window::default_xclass(), "vantorelle");
  EXPECT_EQ(fl_message_font_, FL_FREE_FONT);
  EXPECT_EQ(fl_message_size_, 11);
  EXPECT_EQ(Fl_Tooltip::font(), FL_FREE_FONT);
  EXPECT_EQ(Fl_Tooltip::size(), 12);
  EXPECT_EQ(Fl_Tooltip::color(), 0x15151500u);
  EXPECT_EQ(Fl_Tooltip::textcolor(), 0xff663300u);
  EXPECT_TRUE(Fl::option(Fl::OPTION_SHOW_TOOLTIPS));
  EXPECT_EQ(Fl::scheme(), nullptr) << "the plain scheme";
}

}  // namespace
