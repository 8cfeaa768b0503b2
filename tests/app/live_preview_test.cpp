// The live preview: typed values, steps of the keys and the wheel, stale and unusable values,
// the menu's switch, and a save that waits for the typed value's result.
#include "tests/app/road_fixtures.h"
#include <FL/Fl_Menu_Button.H>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace roadfixtures;

// Keys and wheel turns as the toolkit delivers them, through the window's own dispatch.
class LiveInput {
public:
  explicit LiveInput(WMain* window) : w(window) {}

  void key(int keysym, int state, const char* text = "") {
    std::snprintf(buffer, sizeof buffer, "%s", text);
    Fl::e_keysym = keysym;
    Fl::e_state = state;
    Fl::e_text = buffer;
    Fl::e_length = static_cast<int>(std::strlen(buffer));
    Fl::handle(FL_KEYBOARD, w->window);
  }

  // Replaces the field's text as a user does: the field takes the keyboard, its text is
  // selected, and each character is a key of its own.
  void type(Fl_ParameterField* field, const std::string& text) {
    Fl::focus(field);
    field->position(field->size(), 0);
    for (char c : text) {
      const char typed[2] = {c, '\0'};
      key(static_cast<unsigned char>(c), 0, typed);
    }
  }

  // The pointer moved over the widget, then the wheel turned by dy notches there.
  void wheel(Fl_Widget* over, int dy, int state) {
    Fl::e_x = over->x() + over->w() / 2;
    Fl::e_y = over->y() + over->h() / 2;
    Fl::e_x_root = Fl::e_x + w->window->x();
    Fl::e_y_root = Fl::e_y + w->window->y();
    Fl::e_state = state;
    Fl::handle(FL_MOVE, w->window);
    Fl::e_dx = 0;
    Fl::e_dy = dy;
    Fl::handle(FL_MOUSEWHEEL, w->window);
  }

private:
  WMain* w;
  char buffer[8] = {};
};

// The event loop runs for a while, with every timer that falls due in it.
void letTimePass(double seconds) {
  waitFor([] { return false; }, seconds);
}

// What the viewer shows clear of the bar and the histogram.
std::vector<unsigned char> shownView(WMain* w) { return shownPixels(w->window, 280, 60, 500, 260); }

// The operator's result on the window's photo for these field texts, as apply reads them.
Fl_RGB_Image* expectedFor(WMain* w, int mode, const std::vector<float>& values) {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::copy(values.begin(), values.end(), v);
  return callOperatorDirectly(mode, w->sourcePicture, v);
}

TEST_F(RoadTest, LiveTypingChangesThePictureAndApplyThenChangesNothing) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  struct Case {
    int mode;
    std::vector<const char*> start;
    int field;
    const char* typed;
    std::vector<float> values;
  };
  const Case cases[] = {
      {modeLogMapping, {"1.00", "0.00"}, 0, "2.2", {2.2f, 0.0f}},
      {modeReinhard05, {"1.00", "0.30", "0.50", "0.00"}, 2, "0.9", {1.0f, 0.3f, 0.9f, 0.0f}},
      {modeEclahe, {"2.00", "2.00", "1.90"}, 0, "4", {4.0f, 2.0f, 1.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    setFields(c.mode, c.start);
    const auto before = shownView(w);
    input.type(w->paramInputs[c.field], c.typed);
    EXPECT_EQ(shownView(w), before) << "nothing before the pause after the last key";
    waitForJobs();
    const auto live = shownView(w);
    EXPECT_NE(live, before);
    PictureGuard expected(expectedFor(w, c.mode, c.values));
    EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
    EXPECT_TRUE(w->copyButton->visible());
    EXPECT_TRUE(w->saveButton->visible());
    EXPECT_EQ(Fl::focus(), w->paramInputs[c.field]) << "the field keeps the keyboard";
    apply();
    EXPECT_EQ(shownView(w), live);
    EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
    float stored[4] = {};
    w->config->getModeParams(c.mode, stored);
    EXPECT_EQ(stored[c.field], c.values[c.field]);
  }
}

// The newer value wins over one whose full-size result is still being made.
TEST_F(RoadTest, LiveAStaleValueNeverWins) {
  openWindow();
  loadPattern(1200, 800);
  LiveInput input(w);
  setFields(modeLogMapping, {"1.00", "0.00"});
  holdOperator = true;
  operatorEntered = false;
  input.type(w->paramInputs[0], "2.2");
  ASSERT_TRUE(waitFor([&] { return operatorEntered.load(); }));
  // 2.2's preview is painted and its full result is being made: 1.5 comes now.
  const auto preview22 = shownView(w);
  input.type(w->paramInputs[0], "1.5");
  ASSERT_TRUE(waitFor([&] { return !Fl::has_timeout(WMain::liveTimeout, w); }));
  holdOperator = false;
  waitForJobs();
  const auto live = shownView(w);
  EXPECT_NE(live, preview22);
  PictureGuard expected(expectedFor(w, modeLogMapping, {1.5f, 0.0f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
  apply();
  EXPECT_EQ(shownView(w), live);
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

TEST_F(RoadTest, LiveUpDownAndTheWheelStepAtOnce) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  enum How { keyUp, keyDown, wheelUp, wheelDown };
  struct Case {
    int mode;
    std::vector<const char*> start;
    int field;
    How how;
    int state;
    const char* shown;
    std::vector<float> values;
    bool changes = true;
  };
  const Case cases[] = {
      {modeLogMapping, {"1.00", "0.00"}, 0, keyUp, 0, "1.10", {1.1f, 0.0f}},
      {modeLogMapping, {"1.00", "0.00"}, 0, keyDown, 0, "0.90", {0.9f, 0.0f}},
      {modeLogMapping, {"1.00", "0.00"}, 0, keyUp, FL_SHIFT, "2.00", {2.0f, 0.0f}},
      {modeLogMapping, {"2.2", "0.00"}, 0, wheelUp, 0, "2.30", {2.3f, 0.0f}},
      {modeLogMapping, {"2.2", "0.00"}, 1, wheelUp, FL_SHIFT, "1.00", {2.2f, 1.0f}},
      {modeLogMapping, {"9.95", "0.00"}, 0, keyUp, 0, "10.00", {10.0f, 0.0f}},  // the top
      {modeReinhard05,
       {"1.00", "0.45", "0.50", "0.00"},
       1,
       wheelDown,
       0,
       "0.35",
       {1.0f, 0.35f, 0.5f, 0.0f}},
      {modeReinhard05,
       {"1.00", "0.30", "0.95", "0.00"},
       2,
       keyUp,
       FL_SHIFT,
       "1.00",
       {1.0f, 0.3f, 1.0f, 0.0f}},  // the top
      // The bottom: the values of the picture shown, which stays.
      {modeReinhard05,
       {"1.00", "0.30", "0.50", "0.00"},
       3,
       keyDown,
       0,
       "0.00",
       {1.0f, 0.3f, 0.5f, 0.0f},
       false},
      {modeEclahe, {"2.00", "2.00", "1.90"}, 0, keyUp, 0, "3.00", {3.0f, 2.0f, 1.9f}},
      {modeEclahe, {"2.00", "2.00", "1.90"}, 1, wheelUp, FL_SHIFT, "12.00", {2.0f, 12.0f, 1.9f}},
      {modeEclahe, {"5.00", "2.00", "1.90"}, 0, keyDown, 0, "4.00", {4.0f, 2.0f, 1.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    setFields(c.mode, c.start);
    const auto before = shownView(w);
    Fl_ParameterField* field = w->paramInputs[c.field];
    if (c.how == keyUp || c.how == keyDown) {
      Fl::focus(field);
      input.key(c.how == keyUp ? FL_Up : FL_Down, c.state);
    } else {
      input.wheel(field, c.how == wheelUp ? -1 : 1, c.state);
    }
    EXPECT_STREQ(field->value(), c.shown);
    EXPECT_EQ(w->jobs[jobLive] != nullptr, c.changes)
        << "a step is a change at once, with no pause";
    waitForJobs();
    EXPECT_EQ(shownView(w) != before, c.changes);
    PictureGuard expected(expectedFor(w, c.mode, c.values));
    EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
  }
  // Choosing another operator shows it at once too.
  w->modeChoice->value(modeReinhard05);
  w->modeChoice->do_callback();
  EXPECT_NE(w->jobs[jobLive], nullptr);
  waitForJobs();
  PictureGuard expected(expectedFor(w, modeReinhard05, {1.0f, 0.3f, 0.5f, 0.0f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

TEST_F(RoadTest, LiveAValueThatCannotBeUsedKeepsThePictureAndMarksTheField) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  struct Case {
    int mode;
    int field;
    const char* typed;
  };
  const Case cases[] = {
      // No number, or more than one (the field takes only the characters of numbers).
      {modeLogMapping, 0, "-"},
      {modeLogMapping, 0, "."},
      {modeLogMapping, 0, "1e"},
      {modeLogMapping, 1, "1e400"},
      {modeEclahe, 1, "-"},
      {modeLogMapping, 0, "1.5-2"},
      // Numbers outside the tooltips' ranges.
      {modeLogMapping, 0, "12"},
      {modeLogMapping, 0, "-10.5"},
      {modeLogMapping, 1, "-0.1"},
      {modeReinhard05, 1, "0.2"},
      {modeReinhard05, 2, "1.01"},
      {modeEclahe, 0, "17"},
      {modeEclahe, 2, "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    setFields(c.mode, {});
    w->resetParameters();
    waitForJobs();
    Fl_ParameterField* field = w->paramInputs[c.field];
    const Fl_Color normal = field->color();
    const Fl_RGB_Image* result = w->resultPicture;
    const auto before = shownView(w);
    input.type(field, c.typed);
    EXPECT_EQ(field->color(), fieldErrorColour);
    letTimePass(0.3);
    waitForJobs();
    EXPECT_EQ(shownView(w), before) << "the last good picture stays";
    EXPECT_EQ(w->resultPicture, result);
    // A good value again: the field's own colour.
    w->resetParameters();
    EXPECT_EQ(field->color(), normal);
  }
  // Apply runs as it always did: a value beyond the tooltip's range is the operator's to use.
  setFields(modeLogMapping, {"12", "0.5"});
  apply();
  PictureGuard expected(expectedFor(w, modeLogMapping, {12.0f, 0.5f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

TEST_F(RoadTest, LiveOffChangesNothingUntilApplyAndIsKept) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  setFields(modeLogMapping, {"1.00", "0.00"});
  const Fl_Menu_Item& item = w->popupMenu->menu()[menuLivePreview];
  EXPECT_STREQ(item.label(), "Live preview");
  EXPECT_TRUE(item.value()) << "on by default";
  w->popupMenu->picked(&item);
  EXPECT_FALSE(w->livePreview);
  const auto before = shownView(w);
  input.type(w->paramInputs[0], "2.2");
  Fl::focus(w->paramInputs[1]);
  input.key(FL_Up, 0);
  w->modeChoice->value(modeEclahe);
  w->modeChoice->do_callback();
  w->modeChoice->value(modeLogMapping);
  w->modeChoice->do_callback();
  input.type(w->paramInputs[0], "2.2");
  input.key(FL_Down, 0);
  EXPECT_EQ(w->jobs[jobLive], nullptr);
  EXPECT_FALSE(Fl::has_timeout(WMain::liveTimeout, w));
  letTimePass(0.3);
  EXPECT_EQ(shownView(w), before);
  apply();
  EXPECT_NE(shownView(w), before);
  PictureGuard expected(expectedFor(w, modeLogMapping, {2.1f, 0.0f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));

  closeWindow();
  openWindow();
  EXPECT_FALSE(w->livePreview);
  EXPECT_FALSE(w->popupMenu->menu()[menuLivePreview].value());
  w->popupMenu->picked(&w->popupMenu->menu()[menuLivePreview]);
  EXPECT_TRUE(w->livePreview);
}

// Many changes in a row, each one while the full-size result of an earlier one is being
// made: the last one's exact result is what stays, and apply changes nothing.
TEST_F(RoadTest, LiveFastSuccessiveEditsWhileAFullResultIsComputing) {
  openWindow();
  loadPattern(1600, 1000);
  LiveInput input(w);
  setFields(modeReinhard05, {"1.00", "0.30", "0.50", "0.00"});
  Fl_ParameterField* intensity = w->paramInputs[0];
  for (int i = 0; i < 24; ++i) {
    switch (i % 4) {
      case 0:
        Fl::focus(intensity);
        input.key(FL_Up, i % 8 ? 0 : FL_SHIFT);
        break;
      case 1:
        input.wheel(w->paramInputs[2], 1, 0);
        break;
      case 2:
        input.type(intensity, i % 8 == 2 ? "0.7" : "1.3");
        break;
      default:
        Fl::focus(intensity);
        input.key(FL_Down, 0);
        break;
    }
    Fl::wait(0.002 * (i % 3));
  }
  input.type(w->paramInputs[3], "0.25");
  waitForJobs();
  const auto live = shownView(w);
  float values[4] = {};
  w->appliedValues(modeReinhard05, values);
  PictureGuard expected(
      expectedFor(w, modeReinhard05, {values[0], values[1], values[2], values[3]}));
  EXPECT_EQ(values[3], 0.25f);
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
  apply();
  EXPECT_EQ(shownView(w), live);
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

// Save takes the exact result of the value just typed, before its pause is over.
TEST_F(SaveTest, LiveSavingWaitsForTheTypedValuesExactResult) {
  openWindow();
  loadPattern(600, 400);
  setFields(modeLogMapping, {"1.00", "0.00"});
  LiveInput input(w);
  input.type(w->paramInputs[0], "1.8");
  ASSERT_TRUE(Fl::has_timeout(WMain::liveTimeout, w));
  answers = {path("typed.png")};
  save();
  PictureGuard expected(expectedFor(w, modeLogMapping, {1.8f, 0.0f}));
  PictureGuard saved(readPicture(path("typed.png")));
  EXPECT_TRUE(samePixels(saved.get(), expected.get()));
}

}  // namespace
