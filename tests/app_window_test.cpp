// The main window under a real X server: start-up, layout and resizing, the operator
// fields, reset, stored state across runs, the popup menu and the window's keys, closing,
// rotations, the backdrop and the buttons' looks on the screen.
// GoogleTest comes before the X headers, whose macros (None, Status) would break it.
#include <gtest/gtest.h>

#include "app/WMain.h"
#include "app/startup.h"
#include "codecs/picture_file.h"
#include "codecs/tiff_writer.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/language.h"
#include "platform/resources.h"
#include "resources/embedded.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"
#include "tests/picture_fixtures.h"
#include "tests/wide_files.h"
#include "window_pixels.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The same string serves two checks: the label of a window opened in this process, and the X title
// by which the started program's window is picked out among the root's children.
const std::string defaultTitle = std::string("Brivane v.") + productVersion;

// Steps until the condition holds; false after the time-out.
template <class Condition>
bool waitWith(void (*step)(), Condition done, double seconds) {
  // The condition is tested before the clock, so one that already holds succeeds even with no time
  // left, and the outcome of the last step is still looked at before the time-out counts. The
  // steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
  }
  return true;
}

// Each step lets FLTK handle events, timers and redraws for up to 10 ms. Fl::wait gives up the
// toolkit lock while it sleeps, which is when a worker that needs the lock can go on; a plain
// sleep here would leave such a job stuck in its slot.
template <class Condition>
bool waitFor(Condition done, double seconds = 10) {
  return waitWith([] { Fl::wait(0.01); }, done, seconds);
}

// For waits without a window of this process: Fl::wait would take the toolkit lock
// for this thread and keep it, which the next window's workers would then wait for.
template <class Condition>
bool pollFor(Condition done, double seconds = 10) {
  // 10000 µs gives the same 10 ms step as waitFor, but no FLTK event is handled meanwhile.
  return waitWith([] { usleep(10000); }, done, seconds);
}

// Lets the event loop run for a while, so the X server and the window agree.
void settle(double seconds = 0.1) {
  // Runs for the full time whatever happens, so it suits effects that have no condition to watch,
  // such as pixels arriving on the screen. Where a state can be tested, waitFor returns sooner.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.01);
}

// Null removes the variable while "" sets it to an empty value. The language tests need both,
// since each has to count as unset.
void setEnv(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Returning a std::string makes EXPECT_EQ compare the characters; two char pointers would be
// compared by address.
std::string fieldText(const Fl_Float_Input* input) { return input->value(); }

// The list must hold four texts, one per field: it is indexed without a check. An inactive field
// is expected to be empty, so its entry is "".
void expectTexts(const WMain& m, const std::vector<std::string>& texts) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fieldText(m.paramInputs[i]), texts[i]) << "P." << i + 1;
}

// For a window x and y are screen coordinates; for the widgets inside it FLTK counts them from the
// window's corner, even when they are nested in groups.
struct Geometry {
  int x, y, w, h;
};

Geometry geometryOf(const Fl_Widget* widget) {
  return {widget->x(), widget->y(), widget->w(), widget->h()};
}

void expectGeometry(const Fl_Widget* widget, Geometry expected, const char* name) {
  const Geometry g = geometryOf(widget);
  EXPECT_EQ(g.x, expected.x) << name;
  EXPECT_EQ(g.y, expected.y) << name;
  EXPECT_EQ(g.w, expected.w) << name;
  EXPECT_EQ(g.h, expected.h) << name;
}

// One key as the X server would deliver it to the window, focus first, then shortcuts.
void pressKey(Fl_Window* window, int key, int state) {
  // Fl::e_text only points at the characters, so the buffer is static and stays valid after this
  // function returns.
  static char text[2];
  // Only a plain key below 128 yields text: '7' gives "7" with length 1, while Ctrl+C, the arrows
  // and Escape give "" with length 0. Without the Ctrl test a field would be handed the letter c
  // to insert.
  text[0] = key < 128 && !(state & FL_CTRL) ? static_cast<char>(key) : '\0';
  text[1] = '\0';
  Fl::e_keysym = key;
  Fl::e_state = state;
  Fl::e_text = text;
  Fl::e_length = static_cast<int>(std::strlen(text));
  Fl::handle(FL_KEYBOARD, window);
}

// A left click as the X server would deliver it, at window coordinates.
void click(Fl_Window* window, int x, int y) {
  // FLTK holds the pointer position twice, relative to the window and to the screen, so both are
  // set to the same point.
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = window->x() + x;
  Fl::e_y_root = window->y() + y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = FL_BUTTON1;
  Fl::handle(FL_PUSH, window);
  // FLTK clears the button's bit before it reports a release, so the state is zero here although
  // the push carried FL_BUTTON1.
  Fl::e_state = 0;
  Fl::handle(FL_RELEASE, window);
}

// Counts the copy confirmations while it lives and closes each at once.
struct CopyWatch {
  int count = 0;
  static void poll(void* data) {
    for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window)) {
      if (window->label() && std::strcmp(window->label(), "Notify") == 0 && window->shown()) {
        ++static_cast<CopyWatch*>(data)->count;
        window->hide();
        // Hiding takes the window out of the list being walked, so the walk stops here; another
        // confirmation would be found on the next round, 20 ms later.
        break;
      }
    }
    Fl::repeat_timeout(0.02, poll, data);
  }
  CopyWatch() { Fl::add_timeout(0.02, poll, this); }
  // The timer holds a pointer to this object, which lives on a test's stack. It is removed by
  // function and data together, so a later round can't write to a dead object.
  ~CopyWatch() { Fl::remove_timeout(poll, this); }
};

// Every test gets its own empty settings folder and opens at most one window at a time through
// main_. What a test stores must be written before openWindow, and a window must be closed before
// the next one is opened, because openWindow overwrites main_.
class WindowTest : public ::testing::Test {
protected:
  // Runs once before the first window of the suite, since the font and the window class name the
  // tests look for come from this set-up.
  static void SetUpTestSuite() { setupToolkit(); }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/brivane-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // No real settings or dialog state are touched: everything lives in the temp folder.
    setEnv("HOME", home_.c_str());
    // The variables naming a home or settings folder all lead to the same temporary folder, and
    // USERPROFILE is removed so that it can't lead elsewhere. The program started by the last
    // window test inherits them and shares this folder.
    setEnv("LOCALAPPDATA", home_.c_str());
    setEnv("XDG_CONFIG_HOME", home_.c_str());
    setEnv("USERPROFILE", nullptr);
  }

  void TearDown() override {
    // Closing writes the window's state to the settings, so it comes before the folder is deleted.
    // It also cleans up after a test that stopped early at a failed ASSERT.
    closeWindow();
    [[maybe_unused]] const int removed = std::system(("rm -rf '" + home_ + "'").c_str());
  }

  // Builds the real window and waits for its first paint.
  WMain& openWindow() {
    main_ = new WMain(0, nullptr);
    // The bar's backdrop is made while painting, so a non-null picture shows that the first paint
    // took place. EXPECT is used because ASSERT can't return from a function with a result; after
    // a time-out the test still gets its window.
    EXPECT_TRUE(waitFor([&] { return main_->backdropPicture != nullptr; })) << "no first paint";
    settle();
    return *main_;
  }

  // The window with a pattern picture loaded and its refresh done.
  WMain& openWindowShowing(unsigned w, unsigned h) {
    WMain& m = openWindow();
    m.acceptPicture(patternPicture(w, h), home_ + "/pattern.png");
    // A job's slot becomes null when the job is finished. The longer settle that follows lets the
    // picture reach the screen before a test reads pixels.
    EXPECT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
    settle(0.3);
    return m;
  }

  // As the user's close: the window goes, then the program deletes WMain.
  void closeWindow() {
    // Does nothing without a window, so a test may close the window itself and TearDown can call
    // this again. Setting main_ to null afterwards is what prevents a second delete.
    if (!main_) return;
    main_->window->hide();
    delete main_;
    main_ = nullptr;
  }

  // The settings are loaded before the change, so several calls add up: storeGeometry followed by
  // storeMode keeps both. Each call works with its own loader and leaves the result in the file.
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
    // With mode 0 stored the window opens on the first operator, so picking the other one later is
    // a real change that has to fetch these values.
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
    // A fresh loader reads the file, so this checks what was really written and not what a
    // window's own loader holds in memory.
    ConfigLoader config;
    config.loadConfig();
    // The screen starts at -1, a value the check below rejects, so a number that was never filled
    // in can't pass as screen 0.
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

// ---- start-up ----

TEST_F(WindowTest, FirstRunOpensAtItsDefaults) {
  WMain& m = openWindow();
  // 20, 20 is also where a window goes when its stored screen doesn't exist, as the stored
  // geometry test shows.
  expectGeometry(m.window, {20, 20, 790, 440}, "window");
  EXPECT_STREQ(m.window->label(), defaultTitle.c_str());
  EXPECT_EQ(m.window->label(), m.title) << "the label points at the title buffer";
  EXPECT_EQ(m.modeChoice->value(), 0);
  EXPECT_STREQ(m.modeChoice->text(), "log mapping");
  expectTexts(m, {"1.00", "0.00", "", ""});
  EXPECT_TRUE(m.paramInputs[0]->active());
  EXPECT_TRUE(m.paramInputs[1]->active());
  EXPECT_FALSE(m.paramInputs[2]->active());
  EXPECT_FALSE(m.paramInputs[3]->active());
  EXPECT_FALSE(m.saving);
  EXPECT_EQ(m.sourcePicture, nullptr);
  EXPECT_EQ(m.resultPicture, nullptr);
  for (JobRecord* job : m.jobs) EXPECT_EQ(job, nullptr);
  EXPECT_STREQ(m.window->xclass(), "vantorelle");
}

TEST_F(WindowTest, OnlyTheLoadButtonShowsBeforeThePicture) {
  WMain& m = openWindow();
  EXPECT_TRUE(m.loadButton->visible());
  for (Fl_Widget* hidden :
       {m.rotateLeftButton, m.rotateRightButton, m.applyButton, m.copyButton, m.saveButton})
    EXPECT_FALSE(hidden->visible()) << hidden->tooltip();
  // visible_r also asks the parents, so a widget inside a hidden bar would count as not shown. The
  // hidden buttons above are tested by their own flag alone, because their bar is visible.
  for (Fl_Widget* shown :
       {static_cast<Fl_Widget*>(m.modeChoice), static_cast<Fl_Widget*>(m.resetButton),
        static_cast<Fl_Widget*>(m.topBar), static_cast<Fl_Widget*>(m.viewer)})
    EXPECT_TRUE(shown->visible_r());
  for (Fl_Float_Input* input : m.paramInputs) EXPECT_TRUE(input->visible_r());
  EXPECT_FALSE(m.clientGroup->visible());
}

TEST_F(WindowTest, WidgetsSitWhereTheLayoutPutsThem) {
  WMain& m = openWindow();
  struct Placement {
    const Fl_Widget* widget;
    Geometry geometry;
    const char* name;
  };
  // The bar's parts add up to the window's width: 530 + 10 + 250 = 790. The buttons are 30 wide
  // and 35 apart, from 540 to 715. The viewer covers the whole window and runs on under the bar,
  // while the client group takes only the 440 - 50 = 390 rows below it.
  const Placement placements[] = {
      {m.viewer, {0, 0, 790, 440}, "viewer"},
      {m.topBar, {0, 0, 790, 50}, "top bar"},
      {m.backdropBox, {0, 0, 790, 50}, "backdrop box"},
      {m.paramGroup, {0, 0, 530, 50}, "parameter group"},
      {m.modeChoice, {50, 12, 120, 25}, "operator choice"},
      {m.paramInputs[0], {210, 12, 50, 25}, "P.1"},
      {m.paramInputs[1], {290, 12, 50, 25}, "P.2"},
      {m.paramInputs[2], {370, 12, 50, 25}, "P.3"},
      {m.paramInputs[3], {450, 12, 50, 25}, "P.4"},
      {m.resetButton, {505, 12, 20, 25}, "reset"},
      {m.separatorGroup, {530, 0, 10, 50}, "separator"},
      {m.buttonGroup, {540, 0, 250, 50}, "button group"},
      {m.loadButton, {540, 10, 30, 30}, "load"},
      {m.rotateLeftButton, {575, 10, 30, 30}, "rotate left"},
      {m.rotateRightButton, {610, 10, 30, 30}, "rotate right"},
      {m.applyButton, {645, 10, 30, 30}, "apply"},
      {m.copyButton, {680, 10, 30, 30}, "copy"},
      {m.saveButton, {715, 10, 30, 30}, "save"},
      {m.clientGroup, {0, 50, 790, 390}, "client group"},
      {m.popupMenu, {0, 0, 790, 440}, "popup menu"},
  };
  for (const Placement& p : placements) expectGeometry(p.widget, p.geometry, p.name);

  // Drawing order: viewer, top bar, client group, and the menu on top of everything.
  ASSERT_EQ(m.window->children(), 4);
  EXPECT_EQ(m.window->child(0), m.viewer);
  EXPECT_EQ(m.window->child(1), m.topBar);
  EXPECT_EQ(m.window->child(2), m.clientGroup);
  EXPECT_EQ(m.window->child(3), m.popupMenu);
  // The backdrop box has to be the bar's first child: FLTK draws children in order, so it would
  // otherwise cover the controls.
  EXPECT_EQ(m.topBar->child(0), m.backdropBox);
  // The resizable child absorbs a change of size. The client group takes the height, which keeps
  // the bar at 50 rows, and the separator takes the bar's extra width, which pushes the buttons
  // right and leaves the fields where they are.
  EXPECT_EQ(m.window->resizable(), m.clientGroup);
  EXPECT_EQ(m.topBar->resizable(), m.separatorGroup);
}

TEST_F(WindowTest, WidgetsCarryTheirLabelsTooltipsAndLook) {
  WMain& m = openWindow();
  // An FLTK colour holds red, green and blue in its upper three bytes. A zero low byte marks it as
  // such a colour and not as an index into the palette, hence the trailing 00 throughout.
  EXPECT_EQ(m.window->color(), 0x33333300u);
  EXPECT_EQ(m.window->labelcolor(), 0xFFFFFF00u);
  EXPECT_EQ(m.window->labelfont(), FL_FREE_FONT);
  EXPECT_EQ(m.window->labelsize(), 12);

  EXPECT_STREQ(m.modeChoice->tooltip(), "HDR types");
  ASSERT_EQ(m.modeChoice->size(), 4);  // three entries and the terminator
  EXPECT_STREQ(m.modeChoice->menu()[0].label(), "log mapping");
  EXPECT_STREQ(m.modeChoice->menu()[1].label(), "Reinhard '05");
  EXPECT_STREQ(m.modeChoice->menu()[2].label(), "eCLAHE");
  EXPECT_EQ(m.modeChoice->when(), FL_WHEN_CHANGED);
  EXPECT_EQ(m.modeChoice->textsize(), 14);
  EXPECT_EQ(m.modeChoice->textcolor(), 0xff663300u);
  EXPECT_EQ(m.modeChoice->box(), FL_NO_BOX);
  EXPECT_FALSE(m.modeChoice->visible_focus());
  ASSERT_NE(m.modeChoice->image(), nullptr) << "the eye-and-funnel label picture";
  EXPECT_EQ(m.modeChoice->image()->w(), 30);
  EXPECT_EQ(m.modeChoice->label(), nullptr);

  for (int i = 0; i < 4; ++i) {
    const Fl_Float_Input* input = m.paramInputs[i];
    EXPECT_EQ(std::string(input->label()), "P." + std::to_string(i + 1) + ":");
    EXPECT_EQ(input->type(), FL_FLOAT_INPUT);
    EXPECT_EQ(input->box(), FL_THIN_DOWN_BOX);
    EXPECT_EQ(input->color(), 0x33333300u);
    EXPECT_EQ(input->labelsize(), 14);
    EXPECT_EQ(input->textfont(), FL_COURIER);
    EXPECT_EQ(input->textsize(), 14);
    EXPECT_EQ(input->textcolor(), 0xff663300u);
    EXPECT_EQ(input->cursor_color(), 0xff996600u);
    EXPECT_EQ(input->selection_color(), 0xaaaaaa00u);
  }

  EXPECT_STREQ(m.resetButton->label(), "R");
  EXPECT_EQ(m.resetButton->box(), FL_THIN_UP_BOX);
  EXPECT_FALSE(m.resetButton->visible_focus());

  const struct {
    const Fl_Widget* button;
    const char* tooltip;
  } buttons[] = {
      {m.loadButton, "Load image"},
      {m.rotateLeftButton, "Rotate image to 90 degree in counterclockwise"},
      {m.rotateRightButton, "Rotate image to 90 degree in clockwise"},
      {m.applyButton, "Apply changes"},
      {m.copyButton, "Copy HDR image to clipboard"},
      {m.saveButton, "Save image to a PNG ..."},
  };
  for (const auto& b : buttons) {
    EXPECT_STREQ(b.button->tooltip(), b.tooltip);
    // The callback is a static function and finds its window object through this pointer; a null
    // one makes it do nothing.
    EXPECT_EQ(b.button->user_data(), &m);
  }
  EXPECT_EQ(m.saveButton->color(), 0xFFFFFF00u);
  EXPECT_EQ(m.saveButton->box(), FL_NO_BOX);
}

// ---- resizing ----

TEST_F(WindowTest, WideningMovesOnlyTheButtons) {
  WMain& m = openWindow();
  const Fl_Widget* left[] = {m.modeChoice,     m.paramInputs[0], m.paramInputs[1], m.paramInputs[2],
                             m.paramInputs[3], m.resetButton,    m.paramGroup};
  std::vector<Geometry> before;
  for (const Fl_Widget* w : left) before.push_back(geometryOf(w));
  Fl_Image_Button* const buttons[] = {m.loadButton,  m.rotateLeftButton, m.rotateRightButton,
                                      m.applyButton, m.copyButton,       m.saveButton};

  // 100 pixels wider: the separator grows from 10 to 110 and the buttons shift from 540 to 640,
  // with their spacing of 35 unchanged.
  m.window->resize(m.window->x(), m.window->y(), 890, 440);
  settle();

  for (int i = 0; i < 6; ++i)
    expectGeometry(buttons[i], {640 + 35 * i, 10, 30, 30}, buttons[i]->tooltip());
  // The left and before arrays run in parallel, so index i names the same widget in both. Only x
  // and width are compared, the values that widening could disturb.
  for (size_t i = 0; i < before.size(); ++i) {
    const Geometry g = geometryOf(left[i]);
    EXPECT_EQ(g.x, before[i].x);
    EXPECT_EQ(g.w, before[i].w);
  }
  expectGeometry(m.topBar, {0, 0, 890, 50}, "top bar");
  expectGeometry(m.separatorGroup, {530, 0, 110, 50}, "separator");
  expectGeometry(m.buttonGroup, {640, 0, 250, 50}, "button group");
  expectGeometry(m.viewer, {0, 0, 890, 440}, "viewer");

  // Now the height grows as well. The viewer and the popup menu follow to 700 rows, the bar keeps
  // its 50 and the load button stays at row 10.
  m.window->resize(m.window->x(), m.window->y(), 1000, 700);
  settle();
  expectGeometry(m.topBar, {0, 0, 1000, 50}, "top bar after growing taller");
  expectGeometry(m.viewer, {0, 0, 1000, 700}, "viewer after growing taller");
  expectGeometry(m.popupMenu, {0, 0, 1000, 700}, "popup menu after growing taller");
  EXPECT_EQ(m.loadButton->y(), 10);
}

TEST_F(WindowTest, TheWindowManagerIsToldTheSmallestSize) {
  WMain& m = openWindow();
  // The hints are read back from the X server, so the test sees what a window manager would see
  // and not what the toolkit meant to send.
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(fl_display, fl_xid(m.window), &hints, &supplied));
  // A field of the hints means something only when its flag is set, so the flag is required before
  // the minimum is read.
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 790);
  EXPECT_EQ(hints.min_height, 440);
  // No largest size: either none is given or it is not smaller than the screen allows.
  if (hints.flags & PMaxSize) {
    EXPECT_GE(hints.max_width, 790);
    EXPECT_GE(hints.max_height, 440);
  }
}

// ---- the operator and its fields ----

struct OperatorCase {
  int mode;
  const char* values[4];
  bool active[4];
  const char* tooltips[4];
};

// The entries are ordered by mode, so operatorCases[m].mode equals m. Tests index the table
// directly by mode and would compare with the wrong operator if the order changed.
const OperatorCase operatorCases[] = {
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

// Setting a choice's value in FLTK doesn't run its callback, so it is called by hand to act as a
// user's selection would.
void chooseOperator(WMain& m, int mode) {
  m.modeChoice->value(mode);
  m.modeChoice->do_callback();
}

void expectFields(const WMain& m, const OperatorCase& c) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fieldText(m.paramInputs[i]), c.values[i]) << "mode " << c.mode << " P." << i + 1;
    EXPECT_EQ(m.paramInputs[i]->active() != 0, c.active[i]) << "mode " << c.mode << " P." << i + 1;
    EXPECT_STREQ(m.paramInputs[i]->tooltip(), c.tooltips[i]) << "mode " << c.mode << " P." << i + 1;
  }
}

TEST_F(WindowTest, ChoosingAnOperatorFillsItsFields) {
  WMain& m = openWindow();
  // Backwards first, so every step changes from another operator.
  for (int k = 2; k >= 0; --k) {
    chooseOperator(m, operatorCases[k].mode);
    expectFields(m, operatorCases[k]);
  }
  // Changing the operator stores nothing.
  EXPECT_EQ(m.config->getLastMode(), 0);
  // The loop ends on operator 0, the value already stored, so a choice that did store itself could
  // go unnoticed above. Ending on operator 2 while 0 is still stored rules that out.
  chooseOperator(m, 2);
  EXPECT_EQ(m.config->getLastMode(), 0);
}

TEST_F(WindowTest, ChoosingAnOperatorShowsItsStoredValues) {
  // The fourth value is stored too, but this operator has no P.4, so the field stays empty and
  // doesn't show "0.00".
  storeParams(2, {4.0f, 5.5f, 12.25f, 0.0f});
  WMain& m = openWindow();
  chooseOperator(m, 2);
  expectTexts(m, {"4.00", "5.50", "12.25", ""});
}

// Two decimals while they fit the field; a wider value shows in the fewest digits that
// read back as the stored float, never as a run of digits the field cannot show.
TEST_F(WindowTest, StoredValuesTooWideForTheFieldShowInShortForm) {
  // With two decimals 1e30 would take 34 characters and -2.5e12 would take 17, so both turn to
  // exponent form. 123456792 is exactly representable as a float, whose neighbours at this size
  // are 8 apart, so its nine digits are needed to read it back. 0.5 is short and keeps "0.50".
  storeParams(1, {1e30f, -2.5e12f, 123456792.0f, 0.5f});
  WMain& m = openWindow();
  chooseOperator(m, 1);
  expectTexts(m, {"1e+30", "-2.5e+12", "123456792", "0.50"});
  // fl_width measures in the current font, so the field's own font is selected first. The bound is
  // twice the field's width: 100 pixels for a field of 50.
  for (Fl_Float_Input* input : m.paramInputs) {
    fl_font(input->textfont(), input->textsize());
    EXPECT_LE(fl_width(input->value()), input->w() * 2) << input->value();
  }
}

TEST_F(WindowTest, ResetShowsAndStoresTheDefaultsAndTheMode) {
  // Each stored value differs from its default, so a field that reset passed over would show up.
  storeParams(1, {3.0f, 0.9f, 0.1f, 2.0f});
  WMain& m = openWindow();
  chooseOperator(m, 1);
  EXPECT_EQ(fieldText(m.paramInputs[0]), "3.00");
  m.paramInputs[3]->value("7.5");

  m.resetButton->do_callback();
  expectFields(m, operatorCases[1]);
  // None of the defaults is -1, so a value the loader didn't fill in fails its comparison.
  float stored[4] = {-1, -1, -1, -1};
  m.config->getModeParams(1, stored);
  EXPECT_FLOAT_EQ(stored[0], 1.0f);
  EXPECT_FLOAT_EQ(stored[1], 0.3f);
  EXPECT_FLOAT_EQ(stored[2], 0.5f);
  EXPECT_FLOAT_EQ(stored[3], 0.0f);
  EXPECT_EQ(m.config->getLastMode(), 1) << "reset makes the operator the stored mode";
}

TEST_F(WindowTest, ResetWithoutAnOperatorDoesNothing) {
  storeMode(-1);
  WMain& m = openWindow();
  // -1 is the choice's value for no selection. The test stops here if the window opened with an
  // operator, as reset would then rightly change the field.
  ASSERT_EQ(m.modeChoice->value(), -1);
  m.paramInputs[0]->value("9.9");
  m.resetButton->do_callback();
  EXPECT_EQ(fieldText(m.paramInputs[0]), "9.9");
  EXPECT_EQ(m.config->getLastMode(), -1);
}

// ---- stored state ----

TEST_F(WindowTest, ClosingStoresTheStateAndTheNextRunRestoresIt) {
  {
    // The inner block ends the reference together with the window it names: closeWindow deletes
    // the object, and the second window is a different one.
    WMain& m = openWindow();
    chooseOperator(m, 2);
    m.window->resize(100, 80, 900, 500);
    settle();
    closeWindow();
  }
  expectStoredState({100, 80, 900, 500}, 2);

  WMain& again = openWindow();
  expectGeometry(again.window, {100, 80, 900, 500}, "reopened window");
  EXPECT_EQ(again.modeChoice->value(), 2);
  expectFields(again, operatorCases[2]);
}

TEST_F(WindowTest, StoredGeometryIsCheckedAgainstScreensAndTheSmallestSize) {
  const struct {
    Geometry stored;
    int screen;
    Geometry opened;
  } cases[] = {
      {{300, 200, 800, 500}, 0, {300, 200, 800, 500}},
      {{300, 200, 600, 300}, 0, {300, 200, 790, 440}},  // below the smallest size
      {{300, 200, 900, 300}, 0, {300, 200, 900, 440}},  // only the height too small
      {{300, 200, 800, 500}, 1, {20, 20, 800, 500}},    // the only screen is number 0
      {{300, 200, 800, 500}, 7, {20, 20, 800, 500}},
      // Within the work area, which is the whole 1280 x 1024 screen here; as it shows a
      // window the toolkit keeps 1 pixel for a border and 20 for a title bar on the screen,
      // where the window leaves room for them.
      {{300, 200, 2147483647, 2147483647}, 0, {0, 0, 1280, 1024}},
      {{300, 200, 2147483647, 600}, 7, {0, 20, 1280, 600}},
      {{2147483647, 2147483647, 800, 500}, 0, {479, 523, 800, 500}},
      {{-2147483647 - 1, -5000, 800, 500}, 0, {1, 20, 800, 500}},
      {{1000, 900, 800, 500}, 0, {479, 523, 800, 500}},
      {{300, 200, -2147483647 - 1, 1500}, 0, {300, 0, 790, 1024}},
  };
  int areaX = -1, areaY = -1, areaW = -1, areaH = -1;
  Fl::screen_work_area(areaX, areaY, areaW, areaH, 0);
  ASSERT_EQ((std::vector<int>{areaX, areaY, areaW, areaH}), (std::vector<int>{0, 0, 1280, 1024}));
  for (const auto& c : cases) {
    storeGeometry(c.stored.x, c.stored.y, c.stored.w, c.stored.h, c.screen);
    WMain& m = openWindow();
    expectGeometry(m.window, c.opened, ("screen " + std::to_string(c.screen)).c_str());
    closeWindow();
  }
}

TEST_F(WindowTest, StoredModeSelectsTheOperator) {
  // Modes outside 0 to 2 fall back to the first operator. -1 is the exception: it stands for no
  // selection and survives.
  const struct {
    int stored;
    int selected;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 0}, {3, 0}, {-2, 0}, {-1, -1}};
  for (const auto& c : cases) {
    storeMode(c.stored);
    WMain& m = openWindow();
    EXPECT_EQ(m.modeChoice->value(), c.selected) << "stored " << c.stored;
    closeWindow();
  }
}

TEST_F(WindowTest, NoSelectionIsStoredAsMinusOne) {
  storeMode(-1);
  {
    WMain& m = openWindow();
    // The fields keep their initial text when no operator is selected.
    EXPECT_EQ(fieldText(m.paramInputs[0]), "0.0");
    closeWindow();
  }
  ConfigLoader config;
  config.loadConfig();
  EXPECT_EQ(config.getLastMode(), -1);
}

// ---- popup menu and shortcuts ----

TEST_F(WindowTest, PopupMenuHasItsEntries) {
  WMain& m = openWindow();
  Fl_Menu_Button* menu = m.popupMenu;
  EXPECT_EQ(menu->type(), Fl_Menu_Button::POPUP3);
  EXPECT_EQ(menu->color(), 0x33333300u);
  EXPECT_EQ(menu->selection_color(), 0x33333300u);
  EXPECT_EQ(menu->textfont(), FL_FREE_FONT);
  EXPECT_EQ(menu->textsize(), 12);
  EXPECT_EQ(menu->textcolor(), 0xFFFFFF00u);
  const struct {
    const char* label;
    int shortcut;
    bool divider;
  } entries[] = {
      {"Copy to clipboard\t", FL_CTRL + 'c', true},
      {"Rotate Left       \t", FL_CTRL + FL_Left, false},
      {"Rotate Right     \t", FL_CTRL + FL_Right, true},
      {"Show&&Hide top menu\t", ' ', true},
      {"Load image ...\t", FL_CTRL + 'o', false},
      {"Save image ...\t", FL_CTRL + 's', true},
      {"Undo\t", FL_CTRL + 'z', false},
      {"Redo\t", FL_CTRL + FL_SHIFT + 'z', true},
      {"Live preview", 0, false},
  };
  constexpr int count = sizeof entries / sizeof entries[0];
  ASSERT_EQ(menu->size(), count + 1);
  for (int i = 0; i < count; ++i) {
    const Fl_Menu_Item& item = menu->menu()[i];
    EXPECT_STREQ(item.label(), entries[i].label);
    EXPECT_EQ(item.shortcut(), entries[i].shortcut) << entries[i].label;
    EXPECT_EQ((item.flags & FL_MENU_DIVIDER) != 0, entries[i].divider) << entries[i].label;
    EXPECT_EQ(item.callback(), &WMain::widgetCallback);
    EXPECT_EQ(item.user_data(), &m);
  }
  // A check item, ticked on a first start.
  EXPECT_TRUE(menu->menu()[menuLivePreview].flags & FL_MENU_TOGGLE);
  EXPECT_TRUE(menu->menu()[menuLivePreview].value());
}

TEST_F(WindowTest, SpaceTogglesTheTopBar) {
  WMain& m = openWindow();
  // A focused field takes Space itself (below), and showing the bar gives the focus back to
  // the first field; without a focused field, Space is the menu's shortcut both ways.
  for (int round = 0; round < 2; ++round) {
    // Clearing the focus before each round gives Space no field to go to. The second round shows
    // that hiding and showing leaves the key working.
    Fl::focus(nullptr);
    pressKey(m.window, ' ', 0);
    EXPECT_FALSE(m.topBar->visible_r());
    settle();
    ASSERT_NE(Fl::focus(), m.popupMenu) << "a focused menu would open itself on Space";
    pressKey(m.window, ' ', 0);
    EXPECT_TRUE(m.topBar->visible_r()) << "Space again brings the bar back";
    settle();
  }
  // A right-button press asks for the focus for the menu; it must be refused.
  Fl::focus(m.popupMenu);
  EXPECT_NE(Fl::focus(), m.popupMenu) << "a focused menu opens on Space";

  // The menu entry does the same.
  m.popupMenu->picked(&m.popupMenu->menu()[3]);
  // picked runs the entry's callback as a choice with the mouse would. Entry 3 is the one for
  // showing and hiding the bar.
  EXPECT_FALSE(m.topBar->visible_r());
  m.popupMenu->picked(&m.popupMenu->menu()[3]);
  EXPECT_TRUE(m.topBar->visible_r());
}

TEST_F(WindowTest, AFieldBeingEditedKeepsItsKeysButNotTheTurns) {
  WMain& m = openWindowShowing(30, 20);
  // A result is put in place without running an operator, so that Ctrl+C has a picture to copy and
  // a turn has both pictures to work on.
  m.resultPicture = patternPicture(30, 20);
  CopyWatch copies;
  // P.1 covers x from 210 to 260 and y from 12 to 37. 256 lies near its right edge, past the end
  // of "1.00", so the cursor lands behind the text and typing 7 gives "1.007".
  click(m.window, 256, 24);  // into P.1, behind its text
  ASSERT_EQ(Fl::focus(), m.paramInputs[0]);
  pressKey(m.window, ' ', 0);
  EXPECT_TRUE(m.topBar->visible_r()) << "Space belongs to the field being edited";
  pressKey(m.window, '7', 0);
  EXPECT_EQ(fieldText(m.paramInputs[0]), "1.007");
  // Selected text is the field's to copy; without a selection Ctrl+C copies the picture.
  m.paramInputs[0]->position(0, 2);
  // Positions 0 and 2 select the first two characters, so the key stays with the field and no
  // picture is copied. With both at 2 the selection is empty and the same key reaches the window.
  pressKey(m.window, 'c', FL_CTRL);
  EXPECT_EQ(copies.count, 0);
  m.paramInputs[0]->position(2, 2);
  pressKey(m.window, 'c', FL_CTRL);
  EXPECT_EQ(copies.count, 1);
  click(m.window, 256, 24);
  pressKey(m.window, FL_Left, FL_CTRL);
  EXPECT_EQ(m.sourcePicture->w(), 20) << "Ctrl+Left turns even from a field";
  EXPECT_EQ(fieldText(m.paramInputs[0]), "1.007");
}

// Long mixed runs of the window's keys and clicks, the focus left wherever they put it:
// every press does what it says. R, L: Ctrl+Right, Ctrl+Left; S: Space; C: Ctrl+C;
// v: a click on the viewer; f: a click into P.1 behind its text (the viewer when the bar
// is hidden); d: a digit typed, only where it is known to go: into P.1 being edited, or
// with the bar hidden, where no field can take it.
TEST_F(WindowTest, ShortcutsKeepWorkingAfterAnySequence) {
  WMain& m = openWindowShowing(30, 20);
  m.resultPicture = patternPicture(30, 20);
  CopyWatch copies;
  // The state a user would expect, advanced by simple rules beside the real window and compared
  // with it after every step. It starts as the window does: 30 wide, bar shown, no field being
  // edited.
  struct Model {
    int width = 30;
    bool bar = true;
    bool editing = false;
    int copies = 0;
    std::string text = "1.00";
  } expected;
  // From the start: RRR gives widths 20, 30, 20, SSS leaves the bar hidden, C copies once and L
  // turns back to 30. In "fdS" the bar is still hidden, so f hits the viewer, d changes no text
  // and S shows the bar. In "fdSd" the field takes every key, refuses the space and ends as
  // "1.0055".
  const std::string sequence =
      "RRRSSSCvL"
      "fdS"
      "fdSd"
      "RSLS"
      "vSSfdCSv"
      "LLRSSC"
      "fSvS"
      "RRSfSdSCL"
      "SfvSLRSSS";
  for (size_t i = 0; i < sequence.size(); ++i) {
    const char step = sequence[i];
    switch (step) {
      case 'R':
      case 'L':
        pressKey(m.window, step == 'R' ? FL_Right : FL_Left, FL_CTRL);
        // Swaps 30 and 20, the two sides of the picture, for a turn either way.
        expected.width = 50 - expected.width;
        expected.editing = false;
        break;
      case 'S':
        pressKey(m.window, ' ', 0);
        // While P.1 is being edited Space goes to the field, which takes only characters of a
        // number, so neither the bar nor the text changes.
        if (!expected.editing) expected.bar = !expected.bar;
        break;
      case 'C':
        pressKey(m.window, 'c', FL_CTRL);
        ++expected.copies;
        expected.editing = false;
        break;
      case 'v':
        click(m.window, 400, 300);
        expected.editing = false;
        break;
      case 'f':
        click(m.window, 256, 24);
        expected.editing = expected.bar;
        break;
      case 'd':
        // Guards the sequence itself: with the bar shown and no field known to be edited, the
        // model can't tell where a digit would go.
        ASSERT_TRUE(expected.editing || !expected.bar) << "the sequence types where no one knows";
        pressKey(m.window, '5', 0);
        if (expected.editing) expected.text += '5';
        break;
    }
    // A turn is carried on by the refresh job, so the comparison waits until its slot is empty.
    // The next step then starts from a window at rest.
    ASSERT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
    const std::string at = "step " + std::to_string(i) + " '" + step + "' of " + sequence;
    // These are ASSERTs because one deviation puts the model and the window out of step, and later
    // failures would only repeat it.
    ASSERT_EQ(m.sourcePicture->w(), expected.width) << at;
    ASSERT_EQ(m.resultPicture->w(), expected.width) << at;
    ASSERT_EQ(m.topBar->visible_r(), expected.bar) << at;
    ASSERT_EQ(copies.count, expected.copies) << at;
    ASSERT_EQ(fieldText(m.paramInputs[0]), expected.text) << at;
    ASSERT_NE(Fl::focus(), m.popupMenu) << at;
  }
}

// The toolkit closes a window on Escape; this one closes only on the window manager's
// request, which still ends the program with its settings stored.
TEST_F(WindowTest, EscapeLeavesTheWindowOpenAndTheCloseRequestClosesIt) {
  WMain& m = openWindow();
  // FLTK by default treats Escape like a request to close and calls the window's callback for
  // both, so the two have to be told apart.
  for (int state : {0, FL_SHIFT, FL_CTRL}) {
    pressKey(m.window, FL_Escape, state);
    settle();
    EXPECT_TRUE(m.window->shown()) << "Escape with state " << state;
  }
  Fl::handle(FL_CLOSE, m.window);
  EXPECT_FALSE(m.window->shown());
}

TEST_F(WindowTest, CtrlLeftWithoutAPictureStartsOnlyARefresh) {
  WMain& m = openWindow();
  pressKey(m.window, FL_Left, FL_CTRL);
  // The refresh job needs the lock this thread holds, so it is still in its slot.
  EXPECT_NE(m.jobs[jobRefresh], nullptr);
  EXPECT_EQ(m.jobs[jobProcess], nullptr);
  EXPECT_EQ(m.jobs[jobSave], nullptr);
  EXPECT_EQ(m.sourcePicture, nullptr);
  EXPECT_EQ(m.resultPicture, nullptr);
  // The wait gives up the lock while it sleeps, which lets the job finish and empty its slot.
  EXPECT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
  EXPECT_TRUE(m.topBar->active());
}

TEST_F(WindowTest, CopyAndSaveWithoutAResultDoNothing) {
  WMain& m = openWindow();
  pressKey(m.window, 'c', FL_CTRL);
  m.copyButton->do_callback();
  m.saveButton->do_callback();
  EXPECT_EQ(m.jobs[jobSave], nullptr);
  // FLTK lists only shown windows, so the main window being both first and last means that no
  // dialog has appeared.
  EXPECT_EQ(Fl::first_window(), m.window) << "no message window";
  EXPECT_EQ(Fl::next_window(m.window), nullptr);
  EXPECT_TRUE(m.copyButton->active());
  EXPECT_TRUE(m.saveButton->active());
  EXPECT_FALSE(m.copyButton->visible());
}

TEST_F(WindowTest, WidgetCallbackWithoutDataDoesNothing) {
  WMain& m = openWindow();
  m.paramInputs[0]->value("5");
  WMain::widgetCallback(m.resetButton, nullptr);
  EXPECT_EQ(fieldText(m.paramInputs[0]), "5");
  WMain::widgetCallback(m.resetButton, &m);
  EXPECT_EQ(fieldText(m.paramInputs[0]), "1.00");
}

// ---- apply and rotations ----

TEST_F(WindowTest, ApplyRunsTheOperatorAndShowsCopyAndSave) {
  WMain& m = openWindow();
  m.sourcePicture = patternPicture(64, 48);
  // The picture was put in directly and not through acceptPicture, so the button is still hidden
  // and is shown by hand.
  m.applyButton->show();
  m.applyButton->do_callback();
  // These checks run before the event loop gets a turn, while the job still holds its slot. Once
  // it is done, the buttons must be usable again.
  EXPECT_FALSE(m.applyButton->active());
  EXPECT_FALSE(m.rotateLeftButton->active());
  EXPECT_FALSE(m.rotateRightButton->active());
  EXPECT_NE(m.jobs[jobProcess], nullptr);
  ASSERT_TRUE(waitFor([&] { return m.jobs[jobProcess] == nullptr; }));
  ASSERT_NE(m.resultPicture, nullptr);
  EXPECT_EQ(m.resultPicture->w(), 64);
  EXPECT_TRUE(m.copyButton->visible());
  EXPECT_TRUE(m.saveButton->visible());
  EXPECT_TRUE(m.applyButton->active());
}

void turn(WMain& m, Fl_Widget* button) {
  button->do_callback();
  EXPECT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
}

TEST_F(WindowTest, RotatingTurnsBothPicturesAndRefitsTheResult) {
  WMain& m = openWindow();
  m.sourcePicture = patternPicture(300, 200);
  m.resultPicture = patternPicture(300, 200, 4);
  // The expected pictures are made before the turn, while the members still hold the unturned
  // ones.
  PictureGuard turnedSource(rotateClockwise(m.sourcePicture));
  PictureGuard turnedResult(rotateClockwise(m.resultPicture));

  turn(m, m.rotateRightButton);
  ASSERT_NE(m.resultPicture, nullptr);
  EXPECT_TRUE(samePixels(m.sourcePicture, turnedSource.get()));
  EXPECT_TRUE(samePixels(m.resultPicture, turnedResult.get()));
  ASSERT_NE(m.viewer->scaledImage(), nullptr);
  EXPECT_EQ(m.viewer->scaledImage()->h(), m.viewer->h())
      << "a 200 × 300 result is fitted by height";
  // 200 × 300 in a window of 790 × 440 is limited by the height: 200 * 440 / 300 = 293 in whole
  // pixels.
  EXPECT_EQ(m.viewer->scaledImage()->w(), 200 * 440 / 300);
  EXPECT_TRUE(m.topBar->active());
}

TEST_F(WindowTest, FourLeftTurnsGiveBackBothPictures) {
  WMain& m = openWindow();
  m.sourcePicture = patternPicture(300, 200);
  m.resultPicture = patternPicture(120, 90, 4);
  PictureGuard source(static_cast<Fl_RGB_Image*>(m.sourcePicture->copy()));
  PictureGuard result(static_cast<Fl_RGB_Image*>(m.resultPicture->copy()));
  for (int i = 0; i < 4; ++i) {
    m.popupMenu->picked(&m.popupMenu->menu()[1]);
    EXPECT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
    // Four turns that did nothing would also give back the same pictures, so the first one must be
    // seen to swap the sides.
    if (i == 0) {
      EXPECT_EQ(m.sourcePicture->w(), 200);
    }
  }
  EXPECT_TRUE(samePixels(m.sourcePicture, source.get()));
  EXPECT_TRUE(samePixels(m.resultPicture, result.get()));
}

TEST_F(WindowTest, WithoutAResultTheTurnedSourceIsShown) {
  WMain& m = openWindow();
  m.sourcePicture = patternPicture(300, 200);
  turn(m, m.rotateLeftButton);
  EXPECT_EQ(m.sourcePicture->w(), 200);
  EXPECT_EQ(m.resultPicture, nullptr);
  ASSERT_NE(m.viewer->scaledImage(), nullptr);
  EXPECT_EQ(m.viewer->scaledImage()->h(), 440);
}

TEST_F(WindowTest, RotationsWaitForNoProcessOrSaveJob) {
  WMain& m = openWindow();
  m.sourcePicture = patternPicture(300, 200);
  PictureGuard source(static_cast<Fl_RGB_Image*>(m.sourcePicture->copy()));
  for (int kind : {jobProcess, jobSave}) {
    // A job that is running holds its slot; only its presence matters here.
    JobRecord running;
    // The slot points at a local record, so it is emptied again before the record goes out of
    // scope and before the window is used further.
    m.jobs[kind] = &running;
    m.rotateLeftButton->do_callback();
    pressKey(m.window, FL_Right, FL_CTRL);
    m.jobs[kind] = nullptr;
    EXPECT_TRUE(samePixels(m.sourcePicture, source.get())) << "job kind " << kind;
    // A left and a right turn together would give back the same pixels, so the empty refresh slot
    // is needed as well to show that neither was started.
    EXPECT_EQ(m.jobs[jobRefresh], nullptr) << "job kind " << kind;
  }
}

// ---- the frosted backdrop ----

// Shows the picture and waits for the paint that follows; the backdrop of the previous
// paint is dropped first, so the one found afterwards is this paint's.
bool paintPicture(WMain& m, Fl_RGB_Image* picture) {
  m.viewer->setImage(picture, 0);
  // The box shows the very picture that is released next, so it has to let go of it first. The
  // wait below relies on backdropPicture being null until the new paint fills it.
  m.backdropBox->image(nullptr);
  releaseImage(m.backdropPicture);
  m.viewer->redraw();
  const bool painted = waitFor([&] { return m.backdropPicture != nullptr; });
  Fl::flush();
  return painted;
}

TEST_F(WindowTest, BackdropIsTheDarkenedBlurredPaintUnderTheBar) {
  WMain& m = openWindow();
  // The picture has exactly the viewer's size, so the fitted copy isn't scaled and its rows can be
  // compared byte for byte.
  PictureGuard picture(patternPicture(790, 440));
  ASSERT_TRUE(paintPicture(m, picture.get()));

  // The viewer painted its fitted copy at the origin, so the bar's read-back is its
  // first 50 rows; apply the same steps to them.
  const Fl_RGB_Image* scaled = m.viewer->scaledImage();
  ASSERT_NE(scaled, nullptr);
  ASSERT_EQ(scaled->w(), 790);
  ASSERT_EQ(scaled->h(), 440);
  ASSERT_EQ(scaled->d(), 3);
  PictureGuard expected(newPicture(790, 50, 3));
  // Takes the first 790 × 50 × 3 = 118500 bytes as whole rows. That holds only for three channels
  // and rows without padding, which is why the width and depth are asserted first.
  std::memcpy(mutablePixelsOf(expected.get()), pixelsOf(scaled), pictureBytes(790, 50, 3));
  PictureGuard readBack(static_cast<Fl_RGB_Image*>(expected.get()->copy()));
  // The order matters. The lines drawn before the blur are smeared into a soft glow, while the
  // faint line on row 49 comes after it and stays sharp. The untouched copy is kept to compare the
  // brightness later.
  brightnessInPlace(expected.get(), -50);
  drawLine(expected.get(), 0, 0, 790, 0, 0xFFFFFFFF);
  drawLine(expected.get(), 0, 2, 790, 2, 0xFFFFFFFF);
  drawLine(expected.get(), 0, 49, 790, 49, 0xFFFFFFFF);
  blurInPlace(expected.get(), 8);
  drawLine(expected.get(), 0, 49, 790, 49, 0xFFFFFF1F);

  ASSERT_NE(m.backdropPicture, nullptr);
  EXPECT_TRUE(samePixels(m.backdropPicture, expected.get()));
  EXPECT_EQ(m.backdropBox->image(), m.backdropPicture);
  EXPECT_TRUE(m.backdropBox->visible());

  // Darker than the paint in the middle rows, lighter at the top edge than below it.
  auto mean = [](const Fl_RGB_Image* p, int row) {
    double sum = 0;
    const unsigned char* r = pixelsOf(p) + static_cast<size_t>(row) * p->w() * 3;
    for (int i = 0; i < p->w() * 3; ++i) sum += r[i];
    return sum / (p->w() * 3);
  };
  // Row 25 lies well away from the white lines at rows 0, 2 and 49, so it shows the darkening with
  // little of their glow.
  EXPECT_LT(mean(m.backdropPicture, 25), mean(static_cast<Fl_RGB_Image*>(readBack.get()), 25));
  EXPECT_GT(mean(m.backdropPicture, 0), mean(m.backdropPicture, 10));

  // On the screen the bar shows the backdrop where no control covers it.
  m.window->make_current();
  // The strip is the leftmost 20 columns, before the operator choice at 50. The rows are compared
  // separately because a row takes 20 * 3 bytes on the screen copy and 790 * 3 in the backdrop.
  std::vector<unsigned char> shown(20 * 50 * 3);
  ASSERT_NE(fl_read_image(shown.data(), 0, 0, 20, 50, 0), nullptr);
  for (int y = 0; y < 50; ++y) {
    const unsigned char* row = pixelsOf(m.backdropPicture) + static_cast<size_t>(y) * 790 * 3;
    EXPECT_EQ(std::memcmp(shown.data() + y * 20 * 3, row, 20 * 3), 0) << "row " << y;
  }
}

// A tooltip over the bar, once gone, makes the window paint only where it was; the
// backdrop must still be the one a whole paint gives.
TEST_F(WindowTest, ATooltipLeavesNoPatchInTheBackdrop) {
  WMain& m = openWindowShowing(400, 300);
  // The delay is shared by all tooltips of the process, so it is put back at the end for the tests
  // that follow.
  const float delay = Fl_Tooltip::delay();
  Fl_Tooltip::delay(0);
  for (Fl_Widget* widget :
       {static_cast<Fl_Widget*>(m.loadButton), static_cast<Fl_Widget*>(m.paramInputs[1])}) {
    Fl::e_x_root = m.window->x() + widget->x() + widget->w() / 2;
    Fl::e_y_root = m.window->y() + widget->y() + widget->h() / 2;
    Fl_Tooltip::enter(widget);
    // The tip counts as up once it is the first window, is shown and has nothing left to paint.
    // Only then does removing it expose an area that has been covered.
    ASSERT_TRUE(waitFor([&] {
      Fl_Window* tip = Fl::first_window();
      return tip && tip != m.window && tip->shown() && !tip->damage();
    })) << widget->tooltip();
    settle(0.2);
    Fl_Tooltip::exit(widget);
    settle(0.3);
    // The copy keeps the backdrop left by the partial repaint. The full redraw then replaces it,
    // and the two must be equal.
    Fl_RGB_Image* afterTip = static_cast<Fl_RGB_Image*>(m.backdropPicture->copy());
    m.window->redraw();
    settle(0.3);
    EXPECT_TRUE(samePixels(afterTip, m.backdropPicture)) << widget->tooltip();
    delete afterTip;
  }
  Fl_Tooltip::delay(delay);
}

// The button has no box: each look is drawn over what lies under it, not over the last look.
TEST_F(WindowTest, AButtonPressedAndLeftLooksUntouchedAgain) {
  WMain& m = openWindowShowing(400, 300);
  for (Fl_Image_Button* button : {m.loadButton, m.applyButton}) {
    // Reads the button's area from the screen, so the test compares what a user sees and not the
    // button's inner state.
    auto pixels = [&] {
      return shownPixels(m.window, button->x(), button->y(), button->w(), button->h());
    };
    const std::vector<unsigned char> untouched = pixels();
    // The press is spelled out instead of using click, because the look has to be read between the
    // push and the release. 15 is the middle of a 30-pixel button.
    Fl::e_x = button->x() + 15;
    Fl::e_y = button->y() + 15;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_PUSH, m.window);
    settle();
    EXPECT_NE(pixels(), untouched) << button->tooltip() << ": pressed looks darker";
    // The pointer moves to the viewer with the button still held, so the release that follows must
    // not count as a press.
    Fl::e_x = 400;
    Fl::e_y = 300;
    Fl::handle(FL_DRAG, m.window);
    settle();
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, m.window);
    settle();
    EXPECT_EQ(pixels(), untouched) << button->tooltip();
    EXPECT_EQ(m.jobs[jobProcess], nullptr) << "a release off the button does not press it";
  }
}

TEST_F(WindowTest, EveryPaintRebuildsTheBackdrop) {
  WMain& m = openWindow();
  auto middleAfterPainting = [&](uint32_t colour) {
    PictureGuard picture(makeImage(790, 440, 3, colour));
    EXPECT_TRUE(paintPicture(m, picture.get()));
    // Takes the first channel of row 25, column 395, the middle of the bar. -1 stands for a
    // missing backdrop and can't be mistaken for a channel value.
    return m.backdropPicture ? pixelsOf(m.backdropPicture)[(25 * 790 + 395) * 3] : -1;
  };
  // Halving turns 0x20 = 32 into 16 and 0xE0 = 224 into 112, a difference of 96. The tolerance of
  // 4 leaves room for rounding.
  const int dark = middleAfterPainting(0x202020FF);
  const int light = middleAfterPainting(0xE0E0E0FF);
  // The middle of the bar follows the new paint, at half its brightness.
  EXPECT_NEAR(light - dark, (0xE0 - 0x20) / 2, 4);
}

// ---- the program's icon on the window ----

TEST_F(WindowTest, WindowCarriesTheProgramIcon) {
  WMain& m = openWindow();
  Atom icon = XInternAtom(fl_display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(fl_display, fl_xid(m.window), icon, 0, 1 << 20, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  // Xlib hands out 32-bit property items as longs, whatever the size of a long, so the data is
  // read through that type.
  const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
  std::vector<std::pair<unsigned long, unsigned long>> sizes;
  // Each icon is its width, its height and then width × height pixels. The first starts at 0 and
  // takes 2 + 4096 values, so the second starts at 4098. The test on i + 1 makes sure that the
  // height can be read too.
  for (unsigned long i = 0; i + 1 < count; i += 2 + values[i] * values[i + 1])
    sizes.emplace_back(values[i], values[i + 1]);
  XFree(data);
  EXPECT_EQ(sizes, (std::vector<std::pair<unsigned long, unsigned long>>{{64, 64}, {16, 16}}));
}

// ---- language and toolkit set-up ----

TEST(Language, LocaleValuesNameTheirLanguage) {
  // The language code must be complete and not merely a prefix: "ko", "ko_KR" and
  // "ja_JP@cjknarrow" match, while "kok_IN", "jam" and "zhx" don't. Null and the empty string give
  // the default language.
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
  // LC_ALL goes before LC_MESSAGES, and that before LANG. The first one that isn't empty decides
  // even if it names no supported language: de_DE in LC_ALL hides ja_JP in LANG.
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
  // The environment belongs to the whole process, so it is left in a neutral state for the tests
  // that follow.
  setEnv("LC_ALL", nullptr);
  setEnv("LC_MESSAGES", nullptr);
  setEnv("LANG", "C");
}

TEST(Language, EachLanguageHasItsLocaleAndFont) {
  // The first character of an FLTK font name gives the style, and the leading space means neither
  // bold nor italic.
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
  // A German locale would normally print 1.5 as "1,50" and stop reading "2.25" at the point. The
  // result of the call isn't checked for these names, because a locale may not be installed; the
  // number format must hold either way.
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
  // Both variables go before LANG and would hide the values set in the loop.
  setEnv("LC_ALL", nullptr);
  setEnv("LC_MESSAGES", nullptr);
  for (const auto& c : cases) {
    setEnv("LANG", c.lang);
    // The language is applied before the toolkit is set up, and the font is then checked for that
    // language. Repeating both for every case also shows that a later set-up replaces the earlier
    // font.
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

// ---- embedded pictures ----

TEST(Resources, PicturesAreFoundByNameInAnyCase) {
  const struct {
    const char* name;
    int size;
  } pictures[] = {
      {"simg_eyefilter", 30}, {"simg_load", 30},  {"simg_rot_l45d", 30},
      {"simg_rot_r45d", 30},  {"simg_apply", 30}, {"simg_copy2clipboard", 30},
      {"simg_save", 30},      {"brivane-16", 16}, {"brivane-24", 24},
      {"brivane-32", 32},     {"brivane-48", 48}, {"brivane-64", 64},
      {"brivane-256", 256},   {"SIMG_LOAD", 30},  {"Simg_Load", 30},
      {"BRIVANE-64", 64},
  };
  for (const auto& p : pictures) {
    Fl_PNG_Image* picture = loadResourcePng(p.name);
    ASSERT_NE(picture, nullptr) << p.name;
    EXPECT_EQ(picture->w(), p.size) << p.name;
    EXPECT_EQ(picture->h(), p.size) << p.name;
    EXPECT_EQ(picture->d(), 4) << p.name;
    delete picture;
  }
  // Compares the pointers: both spellings must lead to the same entry, whose own name is in
  // capitals.
  EXPECT_EQ(findEmbeddedResource("simg_load"), findEmbeddedResource("SIMG_LOAD"));
  EXPECT_STREQ(findEmbeddedResource("simg_load")->name, "SIMG_LOAD");
}

TEST(Resources, UnknownNamesGiveNothing) {
  // The whole name has to match, so an added extension, a letter too few or too many and a leading
  // space all fail.
  for (const char* name :
       {"simg_none", "", "simg_load.png", "simg_loa", "simg_loadd", " simg_load"}) {
    EXPECT_EQ(loadResourcePng(name), nullptr) << name;
    EXPECT_EQ(findEmbeddedResource(name), nullptr) << name;
  }
  EXPECT_EQ(loadResourcePng(nullptr), nullptr);
  EXPECT_EQ(findEmbeddedResource(nullptr), nullptr);
}

TEST(Resources, ButtonPicturesAreWhiteLinesOnATransparentGround) {
  for (const char* name : {"simg_eyefilter", "simg_load", "simg_rot_l45d", "simg_rot_r45d",
                           "simg_apply", "simg_copy2clipboard", "simg_save"}) {
    Fl_PNG_Image* picture = loadResourcePng(name);
    ASSERT_NE(picture, nullptr) << name;
    // The picture data is typed as plain char, which may be signed; read that way, a channel of
    // 255 would be -1 and the comparisons would fail.
    const unsigned char* p =
        static_cast<const unsigned char*>(static_cast<const void*>(picture->data()[0]));
    int clear = 0, solid = 0;
    for (int i = 0; i < 30 * 30; ++i, p += 4) {
      // The colour matters only where something is drawn, partly transparent edges included. Fully
      // transparent pixels may hold any colour.
      if (p[3] > 0) {
        EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << name << " pixel " << i;
      }
      clear += p[3] == 0;
      solid += p[3] == 255;
    }
    // Lines, not areas: most of the ground is clear, and the lines are really drawn.
    EXPECT_GT(clear, 30 * 30 / 2) << name;
    EXPECT_GT(solid, 30) << name;
    delete picture;
  }
}

// ---- the real program ----

// The top-level X window of the program with that title, or 0.
Window findWindowTitled(const char* title) {
  // Only direct children of the root are examined, so the window is found while no window manager
  // has put it inside a frame of its own.
  Window root = DefaultRootWindow(fl_display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(fl_display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    // A window without a title yields no name and is passed over. Each name is allocated by Xlib
    // and must be released with XFree.
    if (XFetchName(fl_display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::string programPath() {
  char self[4096] = {};
  // readlink adds no terminating zero, so the returned length bounds the string. A failure gives
  // -1 and leads to an empty path.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? length : 0);
  // The program is found relative to the test's own location: from /b/tests/x the path becomes
  // /b/tests/../app/brivane, whatever the working directory is.
  return path.substr(0, path.rfind('/')) + "/../app/brivane";
}

// The real program, started in a child process without arguments or with the one given;
// -1 when it cannot start.
pid_t startProgram(const std::string& program, const char* argument = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The program's exit status once it has ended by itself; -1 when a signal ended it, or when
// it was killed for not ending in time.
int exitStatusOf(pid_t pid) {
  int status = -1;
  if (!pollFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WindowTest, TheProgramStartsShowsItsWindowAndStoresItsStateOnClose) {
  storeGeometry(60, 40, 820, 470, 0);
  storeMode(2);
  fl_open_display();
  const std::string program = programPath();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  const pid_t pid = startProgram(program);
  ASSERT_GE(pid, 0);
  Window window = 0;
  EXPECT_TRUE(pollFor([&] { return (window = findWindowTitled(defaultTitle.c_str())) != 0; }));
  if (window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(fl_display, window, &attributes);
    EXPECT_EQ(attributes.x, 60);
    EXPECT_EQ(attributes.y, 40);
    EXPECT_EQ(attributes.width, 820);
    EXPECT_EQ(attributes.height, 470);
    XClassHint hint;
    ASSERT_TRUE(XGetClassHint(fl_display, window, &hint));
    // The toolkit names the instance by the class name and capitalises the class.
    EXPECT_STREQ(hint.res_name, "vantorelle");
    EXPECT_STREQ(hint.res_class, "Vantorelle");
    XFree(hint.res_name);
    XFree(hint.res_class);

    // Let it paint, then look at the screen as a user would.
    usleep(1000000);
    const std::string shot = home_ + "/start.png";
    ASSERT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);
    Fl_PNG_Image screen(shot.c_str());
    ASSERT_GT(screen.w(), 0);
    const int depth = screen.d();
    const unsigned char* pixels =
        static_cast<const unsigned char*>(static_cast<const void*>(screen.data()[0]));
    auto at = [&](int x, int y) {
      return pixels + (static_cast<size_t>(y) * screen.w() + x) * depth;
    };
    // The empty viewer is black; the load button's lines are light, the bar dark grey.
    const unsigned char* viewerPixel = at(60 + 400, 40 + 300);
    EXPECT_LT(viewerPixel[0] + viewerPixel[1] + viewerPixel[2], 30);
    int light = 0;
    // The window is 30 wider than its smallest size, so the buttons moved by 30.
    for (int y = 40 + 10; y < 40 + 40; ++y)
      for (int x = 60 + 570; x < 60 + 600; ++x) light += at(x, y)[0] > 200;
    EXPECT_GT(light, 20) << "load button at (570, 10) in the window";
    if (const char* keep = std::getenv("BRIVANE_SCREENSHOT")) [[maybe_unused]]
      const int copied = std::system(("cp '" + shot + "' '" + keep + "'").c_str());

    // Closing as a window manager would ask.
    EXPECT_TRUE(sendCloseRequest(fl_display, window));
  }
  ASSERT_EQ(exitStatusOf(pid), 0) << "the program did not end cleanly after its window was closed";

  expectStoredState({60, 40, 820, 470}, 2);
}

// `brivane PHOTO` with a high-range photo, a 16-bit PNG (libpng's) or a 16-bit TIFF, opens
// its window named after the photo and ends cleanly when closed. A TIFF is tried only once
// this build reads TIFF files.
TEST_F(WindowTest, TheProgramOpensAHighRangePhotoNamedInItsTitle) {
  const std::string deep = home_ + "/deep.png", scan = home_ + "/scan.tif";
  ASSERT_TRUE(testfiles::writePng16Fixture(deep, 64, 48, 3));
  FloatImagePtr image = newFloatImage(40, 30, 3);
  for (size_t i = 0; i < image->sampleCount(); ++i) image->pixels[i] = float(i % 255) / 254.0f;
  ASSERT_TRUE(writeTiff16(image.get(), scan.c_str(), nullptr));
  fl_open_display();
  const std::string program = programPath();
  for (const std::string& photo : {deep, scan}) {
    SCOPED_TRACE(photo);
    if (readPictureFile(photo.c_str()).status != readOk) continue;
    const size_t name = photo.rfind('/') + 1;
    const std::string stem = photo.substr(name, photo.rfind('.') - name);
    const std::string title = stem + " : Brivane v." + productVersion;
    const pid_t pid = startProgram(program, photo.c_str());
    ASSERT_GE(pid, 0);
    Window window = 0;
    EXPECT_TRUE(pollFor([&] { return (window = findWindowTitled(title.c_str())) != 0; }));
    if (!window) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;
    }
    EXPECT_TRUE(sendCloseRequest(fl_display, window));
    EXPECT_EQ(exitStatusOf(pid), 0);
  }
}

// What stands in a folder, by name: its kind and, for a link, its target.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::file_status status = entry.symlink_status();
    std::string kind = std::to_string(static_cast<int>(status.type()));
    if (std::filesystem::is_symlink(status)) kind = std::filesystem::read_symlink(entry).string();
    found.push_back(entry.path().filename().string() + " " + kind);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A settings file or lock that is no regular file (one a FIFO would hold every opening of,
// a device never end a read of) is left as it is: the program opens its window at the
// defaults, as usual, and keeps nothing of the run.
TEST_F(WindowTest, TheProgramOpensItsWindowWhateverStandsForItsSettings) {
  fl_open_display();
  const std::string folder = home_ + "/BRIVANE";
  const std::string settings = folder + "/brivane.cfg";
  const std::string lock = settings + ".lock";
  const struct {
    const char* name;
    std::function<int()> make;
    bool madeLock;  // a regular lock file is made beside an unusual settings file
  } cases[] = {
      {"settings FIFO", [&] { return mkfifo(settings.c_str(), 0600); }, true},
      {"settings link to /dev/zero", [&] { return symlink("/dev/zero", settings.c_str()); }, true},
      {"settings link to /dev/full", [&] { return symlink("/dev/full", settings.c_str()); }, true},
      {"settings folder", [&] { return mkdir(settings.c_str(), 0700); }, true},
      {"lock FIFO", [&] { return mkfifo(lock.c_str(), 0600); }, false},
      {"lock link to /dev/zero", [&] { return symlink("/dev/zero", lock.c_str()); }, false},
      {"lock folder", [&] { return mkdir(lock.c_str(), 0700); }, false},
  };
  const std::string program = programPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(c.make(), 0);
    std::vector<std::string> before = folderEntries(folder);
    if (c.madeLock) before.push_back("brivane.cfg.lock 1");  // a regular file
    std::sort(before.begin(), before.end());
    const pid_t pid = startProgram(program);
    ASSERT_GE(pid, 0);
    Window window = 0;
    EXPECT_TRUE(pollFor([&] { return (window = findWindowTitled(defaultTitle.c_str())) != 0; }, 5))
        << "no window within 5 s";
    if (window) {
      XWindowAttributes attributes;
      XGetWindowAttributes(fl_display, window, &attributes);
      // The defaults of a file that holds no keys, (10, 10) and 790 x 440; the toolkit keeps
      // 20 pixels above for a title bar.
      EXPECT_EQ((std::vector<int>{attributes.x, attributes.y, attributes.width, attributes.height}),
                (std::vector<int>{10, 20, 790, 440}));
      EXPECT_TRUE(sendCloseRequest(fl_display, window));
    }
    EXPECT_EQ(exitStatusOf(pid), 0) << "the program did not end cleanly";
    EXPECT_EQ(folderEntries(folder), before);
  }
}

}  // namespace
