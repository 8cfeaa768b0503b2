// The popup menu and the window's keys: its entries, Space and the top bar, a field's own
// keys, long runs of shortcuts and clicks, Escape, and keys and buttons without a picture.
#include "tests/app/window_fixtures.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>

#include <cstring>
#include <string>

namespace {

using namespace windowfixtures;

// A left click as the X server would deliver it, at window coordinates.
void click(Fl_Window* window, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = window->x() + x;
  Fl::e_y_root = window->y() + y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = FL_BUTTON1;
  Fl::handle(FL_PUSH, window);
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
        break;
      }
    }
    Fl::repeat_timeout(0.02, poll, data);
  }
  CopyWatch() { Fl::add_timeout(0.02, poll, this); }
  ~CopyWatch() { Fl::remove_timeout(poll, this); }
};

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
  EXPECT_FALSE(m.topBar->visible_r());
  m.popupMenu->picked(&m.popupMenu->menu()[3]);
  EXPECT_TRUE(m.topBar->visible_r());
}

TEST_F(WindowTest, AFieldBeingEditedKeepsItsKeysButNotTheTurns) {
  WMain& m = openWindowShowing(30, 20);
  m.resultPicture = patternPicture(30, 20);
  CopyWatch copies;
  click(m.window, 256, 24);  // into P.1, behind its text
  ASSERT_EQ(Fl::focus(), m.paramInputs[0]);
  pressKey(m.window, ' ', 0);
  EXPECT_TRUE(m.topBar->visible_r()) << "Space belongs to the field being edited";
  pressKey(m.window, '7', 0);
  EXPECT_EQ(fieldText(m.paramInputs[0]), "1.007");
  // Selected text is the field's to copy; without a selection Ctrl+C copies the picture.
  m.paramInputs[0]->position(0, 2);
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
  struct Model {
    int width = 30;
    bool bar = true;
    bool editing = false;
    int copies = 0;
    std::string text = "1.00";
  } expected;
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
        expected.width = 50 - expected.width;
        expected.editing = false;
        break;
      case 'S':
        pressKey(m.window, ' ', 0);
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
        ASSERT_TRUE(expected.editing || !expected.bar) << "the sequence types where no one knows";
        pressKey(m.window, '5', 0);
        if (expected.editing) expected.text += '5';
        break;
    }
    ASSERT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
    const std::string at = "step " + std::to_string(i) + " '" + step + "' of " + sequence;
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
  EXPECT_TRUE(waitFor([&] { return m.jobs[jobRefresh] == nullptr; }));
  EXPECT_TRUE(m.topBar->active());
}

TEST_F(WindowTest, CopyAndSaveWithoutAResultDoNothing) {
  WMain& m = openWindow();
  pressKey(m.window, 'c', FL_CTRL);
  m.copyButton->do_callback();
  m.saveButton->do_callback();
  EXPECT_EQ(m.jobs[jobSave], nullptr);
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

}  // namespace
