// Tests of the Windows forms of the platform layer that need the executable's own resources
// or a window: the system language, the pictures and the window icons.
#include "platform/language.h"
#include "platform/resources.h"
#include "platform/window_icons.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

SIZE iconSize(HICON icon) {
  ICONINFO info = {};
  SIZE size = {0, 0};
  if (!GetIconInfo(icon, &info)) return size;
  BITMAP bitmap = {};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  size = {bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2};
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return size;
}

}  // namespace

// Wine takes the system's default language from LANG (when the host has that locale), and a
// process keeps the one it started with; tests/CMakeLists.txt runs this test once per LANG.
TEST(Language, FollowsTheSystemDefault) {
  const struct {
    const char* lang;
    WORD primary;
    SystemLanguage language;
    const char* locale;
  } cases[] = {
      {"ko_KR.UTF-8", LANG_KOREAN, languageKorean, "Korean_Korea.949"},
      {"ja_JP.UTF-8", LANG_JAPANESE, languageJapanese, "Japanese_Japan.932"},
      {"zh_TW.UTF-8", LANG_CHINESE, languageChinese, "Chinese_China.936"},
      {"zh_CN.UTF-8", LANG_CHINESE, languageChinese, "Chinese_China.936"},
      {"en_US.UTF-8", LANG_ENGLISH, languageOther, "C"},
      {"de_DE.UTF-8", LANG_GERMAN, languageOther, "C"},
      {"C", LANG_ENGLISH, languageOther, "C"},
      {"C.UTF-8", LANG_ENGLISH, languageOther, "C"},
  };
  if (!underWine())
    GTEST_SKIP() << "Windows takes its language from its own settings, not from LANG";
  const char* lang = std::getenv("LANG");
  for (const auto& c : cases) {
    if (!lang || std::strcmp(lang, c.lang) != 0) continue;
    ASSERT_EQ(PRIMARYLANGID(GetSystemDefaultLangID()), c.primary)
        << "Wine did not take LANG=" << lang << "; the host needs that locale (LOCPATH)";
    EXPECT_EQ(systemLanguage(), c.language) << lang;
    EXPECT_STREQ(languageLook(systemLanguage()).locale, c.locale) << lang;
    return;
  }
  GTEST_SKIP() << "no case for LANG=" << (lang ? lang : "(unset)");
}

// The locale names themselves are checked per language above; here the C runtime takes them.
TEST(Language, TheWindowsRuntimeKnowsEveryLocale) {
  for (SystemLanguage language :
       {languageKorean, languageJapanese, languageChinese, languageOther}) {
    const char* locale = languageLook(language).locale;
    EXPECT_TRUE(setProcessLocale(locale)) << locale;
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << locale;
  }
  setProcessLocale("C");
}

TEST(Resources, PicturesAreFoundByNameInAnyCase) {
  for (const char* stem : {"simg_eyefilter", "simg_load", "simg_rot_l45d", "simg_rot_r45d",
                           "simg_apply", "simg_copy2clipboard", "simg_save", "brivane-64",
                           "brivane-16", "brivane-256", "Simg_Load"}) {
    // The buttons are 30 pixels square; an icon's size is in its name.
    const int size = std::strncmp(stem, "brivane-", 8) == 0 ? std::atoi(stem + 8) : 30;
    for (const std::string& name : {std::string(stem), upperCase(stem)}) {
      Fl_PNG_Image* picture = loadResourcePng(name.c_str());
      ASSERT_NE(picture, nullptr) << name;
      EXPECT_EQ(picture->w(), size) << name;
      EXPECT_EQ(picture->h(), size) << name;
      EXPECT_EQ(picture->d(), 4) << name;
      delete picture;
    }
  }
}

TEST(Resources, UnknownNamesGiveNothing) {
  const std::string tooLong = "simg_load" + std::string(80, 'x');
  for (const char* name : {"simg_none", "", "simg_load.png", "simg_loa", " simg_load", "brivane",
                           "#101", "101", "simg_lo\xff", tooLong.c_str()}) {
    EXPECT_EQ(loadResourcePng(name), nullptr) << name;
  }
  EXPECT_EQ(loadResourcePng(nullptr), nullptr);
}

TEST(WindowIcons, TheShownWindowGetsTheLargeAndTheSmallIcon) {
  Fl_Window window(120, 80, "icons");
  window.end();
  // Before it is shown there is no native window to give them to.
  setWindowIcons(&window);
  window.show();
  Fl::check();
  HWND handle = fl_xid(&window);
  ASSERT_NE(handle, nullptr);
  setWindowIcons(&window);
  const struct {
    WPARAM kind;
    LONG size;
  } icons[] = {{ICON_BIG, 64}, {ICON_SMALL, 16}};
  for (const auto& icon : icons) {
    HICON given = reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, icon.kind, 0));
    ASSERT_NE(given, nullptr) << icon.kind;
    const SIZE size = iconSize(given);
    EXPECT_EQ(size.cx, icon.size) << icon.kind;
    EXPECT_EQ(size.cy, icon.size) << icon.kind;
  }
  window.hide();
}
