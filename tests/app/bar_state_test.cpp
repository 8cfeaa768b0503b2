// Window tests of the top bar's states: a walk from the empty window through load, apply, the
// save dialog, the copy's confirmation, a turn, undo and redo, with the bar seen at each step.
#include "app/WMain.h"
#include "app/file_dialog.h"
#include "imaging/image.h"
#include "tests/picture_fixtures.h"
#include "widgets/image_button.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// The bar as the user finds it. Buttons by letter: l load, < and > the turns, a apply,
// c copy, s save.
struct BarSeen {
  std::string shown;     // the buttons that show
  std::string inactive;  // the buttons marked inactive themselves
  bool barActive = true;
  bool windowActive = true;
};

BarSeen barOf(const WMain& m) {
  const struct {
    char letter;
    const Fl_Widget* button;
  } buttons[] = {{'l', m.loadButton},  {'<', m.rotateLeftButton}, {'>', m.rotateRightButton},
                 {'a', m.applyButton}, {'c', m.copyButton},       {'s', m.saveButton}};
  BarSeen seen;
  for (const auto& b : buttons) {
    if (b.button->visible()) seen.shown += b.letter;
    if (!b.button->active()) seen.inactive += b.letter;
  }
  seen.barActive = m.topBar->active() != 0;
  seen.windowActive = m.window->active() != 0;
  return seen;
}

Fl_Window* confirmationWindow() {
  for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
    if (window->label() && std::strcmp(window->label(), "Notify") == 0) return window;
  return nullptr;
}

class BarStateTest : public ::testing::Test {
protected:
  fs::path home;
  WMain* w = nullptr;
  BarSeen whileSaving;   // in the save dialog
  BarSeen whileCopying;  // while the copy's confirmation shows
  bool dialogOpened = false;
  bool confirmationSeen = false;

  void SetUp() override {
    char pattern[] = "/tmp/brivane-bar-XXXXXX";
    home = fs::path(mkdtemp(pattern));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("LOCALAPPDATA", home.c_str(), 1);
    // The save dialog sees the bar as the save job left it, and is cancelled.
    setFileDialog([this](const FileDialogRequest&, std::string&) {
      dialogOpened = true;
      whileSaving = barOf(*w);
      return 1;
    });
    w = new WMain(0, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w->window->shown() && !w->window->damage(); }));
    // The first operator's defaults in its fields, before there is a photo to preview.
    w->resetParameters();
  }

  void TearDown() override {
    Fl::remove_timeout(watchConfirmation, this);
    setFileDialog(nullptr);
    delete w;
    fs::remove_all(home);
  }

  bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline) Fl::wait(0.01);
    return condition();
  }

  void waitForJobs() {
    ASSERT_TRUE(waitUntil([&] {
      return !w->jobs[jobProcess] && !w->jobs[jobRefresh] && !w->jobs[jobSave] &&
             !w->jobs[jobLive] && !Fl::has_timeout(WMain::liveTimeout, w);
    }));
  }

  // Runs inside the copy's own event loop: sees the bar once the confirmation shows, then
  // closes it as a user would.
  static void watchConfirmation(void* data) {
    BarStateTest* test = static_cast<BarStateTest*>(data);
    if (Fl_Window* confirmation = confirmationWindow()) {
      test->confirmationSeen = true;
      test->whileCopying = barOf(*test->w);
      confirmation->hide();
      return;
    }
    Fl::repeat_timeout(0.02, watchConfirmation, data);
  }

  BarSeen copyWith(const std::function<void()>& command) {
    confirmationSeen = false;
    Fl::add_timeout(0.02, watchConfirmation, this);
    command();
    Fl::remove_timeout(watchConfirmation, this);
    EXPECT_TRUE(confirmationSeen);
    return whileCopying;
  }

  void pick(int entry) { w->popupMenu->picked(&w->popupMenu->menu()[entry]); }
};

TEST_F(BarStateTest, EachStepShowsItsState) {
  struct Step {
    const char* name;
    std::function<BarSeen()> run;  // gives the bar as seen during or after it
    BarSeen expected;
  };
  const auto after = [this](const std::function<void()>& action) {
    return [this, action] {
      action();
      waitForJobs();
      return barOf(*w);
    };
  };
  const Step steps[] = {
      {"no photo", after([] {}), {"l", "", true, true}},
      {"photo loaded",
       after(
           [this] { w->acceptPicture(patternPicture(120, 80), (home / "pattern.png").string()); }),
       {"l<>a", "", true, true}},
      // Seen before the loop runs again: the job waits for the lock this thread holds.
      {"apply pressed",
       [this] {
         w->applyButton->do_callback();
         return barOf(*w);
       },
       {"l<>a", "<>a", true, true}},
      {"result shown", after([] {}), {"l<>acs", "", true, true}},
      {"save dialog open",
       [this] {
         w->saveButton->do_callback();
         waitForJobs();
         EXPECT_TRUE(dialogOpened);
         return whileSaving;
       },
       {"l<>acs", "cs", true, true}},
      {"save cancelled", after([] {}), {"l<>acs", "", true, true}},
      {"copy button's confirmation",
       [this] { return copyWith([this] { w->copyButton->do_callback(); }); },
       {"l<>acs", "<>cs", true, false}},
      {"copied", after([] {}), {"l<>acs", "", true, true}},
      {"menu copy's confirmation",
       [this] { return copyWith([this] { pick(menuCopy); }); },
       {"l<>acs", "<>cs", true, false}},
      {"turned", after([this] { pick(menuRotateRight); }), {"l<>acs", "", true, true}},
      {"turn undone", after([this] { pick(menuUndo); }), {"l<>acs", "", true, true}},
      {"apply undone", after([this] { pick(menuUndo); }), {"l<>a", "", true, true}},
      // Redo makes the result anew through apply's own job; the operator it picks again
      // starts the live preview, whose exact result apply waits for and shows meanwhile.
      {"redo pressed",
       [this] {
         pick(menuRedo);
         return barOf(*w);
       },
       {"l<>acs", "<>a", true, true}},
      {"redone", after([] {}), {"l<>acs", "", true, true}},
      {"another photo",
       after([this] { w->acceptPicture(patternPicture(60, 90), (home / "tall.png").string()); }),
       {"l<>a", "", true, true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const BarSeen seen = step.run();
    EXPECT_EQ(seen.shown, step.expected.shown);
    EXPECT_EQ(seen.inactive, step.expected.inactive);
    EXPECT_EQ(seen.barActive, step.expected.barActive);
    EXPECT_EQ(seen.windowActive, step.expected.windowActive);
  }
}

}  // namespace
