// Shared by the main window's tests: waits on the event loop, the widgets' geometry and
// texts, keys as the X server delivers them, the window fixture and the operators' fields.
#pragma once

// GoogleTest comes before the X headers, whose macros (None, Status) would break it.
#include <gtest/gtest.h>

#include "app/WMain.h"
#include "app/startup.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "tests/picture_fixtures.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace windowfixtures {

inline const std::string defaultTitle = std::string("Brivane v.") + productVersion;

// Steps until the condition holds; false after the time-out.
template <class Condition>
bool waitWith(void (*step)(), Condition done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
  }
  return true;
}

template <class Condition>
bool waitFor(Condition done, double seconds = 10) {
  return waitWith([] { Fl::wait(0.01); }, done, seconds);
}

// Lets the event loop run for a while, so the X server and the window agree.
inline void settle(double seconds = 0.1) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.01);
}

inline void setEnv(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

inline std::string fieldText(const Fl_Float_Input* input) { return input->value(); }

inline void expectTexts(const WMain& m, const std::vector<std::string>& texts) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fieldText(m.paramInputs[i]), texts[i]) << "P." << i + 1;
}

struct Geometry {
  int x, y, w, h;
};

inline Geometry geometryOf(const Fl_Widget* widget) {
  return {widget->x(), widget->y(), widget->w(), widget->h()};
}

inline void expectGeometry(const Fl_Widget* widget, Geometry expected, const char* name) {
  const Geometry g = geometryOf(widget);
  EXPECT_EQ(g.x, expected.x) << name;
  EXPECT_EQ(g.y, expected.y) << name;
  EXPECT_EQ(g.w, expected.w) << name;
  EXPECT_EQ(g.h, expected.h) << name;
}

// One key as the X server would deliver it to the window, focus first, then shortcuts.
inline void pressKey(Fl_Window* window, int key, int state) {
  static char text[2];
  text[0] = key < 128 && !(state & FL_CTRL) ? static_cast<char>(key) : '\0';
  text[1] = '\0';
  Fl::e_keysym = key;
  Fl::e_state = state;
  Fl::e_text = text;
  Fl::e_length = static_cast<int>(std::strlen(text));
  Fl::handle(FL_KEYBOARD, window);
}

class WindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { setupToolkit(); }

  void SetUp() override {
    char pattern[] = "/tmp/brivane-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // No real settings or dialog state are touched: everything lives in the temp folder.
    setEnv("HOME", home_.c_str());
    setEnv("LOCALAPPDATA", home_.c_str());
    setEnv("XDG_CONFIG_HOME", home_.c_str());
    setEnv("USERPROFILE", nullptr);
  }

  void TearDown() override {
    closeWindow();
    [[maybe_unused]] const int removed = std::system(("rm -rf '" + home_ + "'").c_str());
  }

  // Builds the real window and waits for its first paint.
  WMain& openWindow() {
    main_ = new WMain(0, nullptr);
    EXPECT_TRUE(waitFor([&] { return main_->backdropPicture != nullptr; })) << "no first paint";
    settle();
    return *main_;
  }

  // The window with a pattern picture loaded and its refresh done.
  WMain& openWindowShowing(unsigned w, unsigned h) {
    WMain& m = openWindow();
    m.acceptPicture(patternPicture(w, h), home_ + "/pattern.png");
    EXPECT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
    settle(0.3);
    return m;
  }

  // As the user's close: the window goes, then the program deletes WMain.
  void closeWindow() {
    if (!main_) return;
    main_->window->hide();
    delete main_;
    main_ = nullptr;
  }

  static void changeSettings(const std::function<void(ConfigLoader&)>& change) {
    ConfigLoader config;
    config.loadConfig();
    change(config);
    config.saveConfig();
  }

  static void storeGeometry(int x, int y, int w, int h, int screen) {
    changeSettings([&](ConfigLoader& c) { c.setWindowPos(x, y, w, h, screen); });
  }

  // Parameters stored for one operator while the first stays the stored mode.
  static void storeParams(int mode, const float (&values)[4]) {
    changeSettings([&](ConfigLoader& c) {
      c.setModeParams(mode, values);
      c.setLastMode(0);
    });
  }

  static void storeMode(int mode) {
    changeSettings([&](ConfigLoader& c) { c.setLastMode(mode); });
  }

  // What the settings file holds now; the only screen is number 0.
  static void expectStoredState(Geometry geometry, int mode) {
    ConfigLoader config;
    config.loadConfig();
    int32_t x = 0, y = 0, w = 0, h = 0, screen = -1;
    config.getWindowPos(x, y, w, h, screen);
    EXPECT_EQ(x, geometry.x);
    EXPECT_EQ(y, geometry.y);
    EXPECT_EQ(w, geometry.w);
    EXPECT_EQ(h, geometry.h);
    EXPECT_EQ(screen, 0);
    EXPECT_EQ(config.getLastMode(), mode);
  }

  std::string home_;
  WMain* main_ = nullptr;
};

struct OperatorCase {
  int mode;
  const char* values[4];
  bool active[4];
  const char* tooltips[4];
};

inline const OperatorCase operatorCases[] = {
    {0,
     {"1.00", "0.00", "", ""},
     {true, true, false, false},
     {"Gamma ( -10.0 ~ 10.0 )\n  1.0 = no correction\n  2.2 = original paper", "Exposure ( 0.0 ~ )",
      "N/A", "N/A"}},
    {1,
     {"1.00", "0.30", "0.50", "0.00"},
     {true, true, true, true},
     {"Intensity ( -8.0 ~ 8.0 )\nRecommend to do not be changed", "Contrast ( 0.3 ~ 1.0 )",
      "Adaptation ( 0.0 ~ 1.0 )", "Color Correction (0.0 ~)"}},
    {2,
     {"2.00", "2.00", "1.90", ""},
     {true, true, true, false},
     {"Divider width ( 2 ~ 16 )", "Divider height ( 2 ~ 16 )", "Clipping limit ( 1.0 ~ 100.0 )",
      "N/A"}},
};

inline void chooseOperator(WMain& m, int mode) {
  m.modeChoice->value(mode);
  m.modeChoice->do_callback();
}

inline void expectFields(const WMain& m, const OperatorCase& c) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fieldText(m.paramInputs[i]), c.values[i]) << "mode " << c.mode << " P." << i + 1;
    EXPECT_EQ(m.paramInputs[i]->active() != 0, c.active[i]) << "mode " << c.mode << " P." << i + 1;
    EXPECT_STREQ(m.paramInputs[i]->tooltip(), c.tooltips[i]) << "mode " << c.mode << " P." << i + 1;
  }
}

}  // namespace windowfixtures
