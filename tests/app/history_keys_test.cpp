// Undo, redo and the window's keys: the applied pictures and turns gone through, Enter in a
// field, Ctrl+O and Ctrl+S wherever the keyboard is, and undo during an apply or a save.
#include "tests/app/road_fixtures.h"
#include "config/config_loader.h"

#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Menu_Button.H>

#include <string>
#include <vector>

namespace {

using namespace roadfixtures;

// A key as the X server delivers it to the window while the widget holds the keyboard.
void pressKeyIn(WMain* m, Fl_Widget* focus, int key, int state) {
  Fl::focus(focus);
  Fl::e_keysym = key;
  Fl::e_state = state;
  const bool enter = key == FL_Enter || key == FL_KP_Enter;
  Fl::e_text = const_cast<char*>(enter ? "\r" : "");
  Fl::e_length = enter ? 1 : 0;
  Fl::handle(FL_KEYBOARD, m->window);
}

// What the window shows, its result and its fields, to compare with later.
struct Shown {
  std::vector<unsigned char> pixels;  // the view below the bar, clear of the histogram
  PictureGuard result;
  int mode = 0;
  std::vector<std::string> fields;
  int sourceWidth = 0;

  explicit Shown(const WMain& m)
      : pixels(shownPixels(m.window, 280, 60, 480, 360)),
        result(m.resultPicture ? static_cast<Fl_RGB_Image*>(m.resultPicture->copy()) : nullptr),
        mode(m.modeChoice->value()),
        sourceWidth(m.sourcePicture->w()) {
    for (const Fl_Float_Input* field : m.paramInputs) fields.emplace_back(field->value());
  }
};

// The window shows what it showed then: the same pixels (AE 0), result, operator and fields.
void expectShowing(const WMain& m, const Shown& then, bool withFields = true) {
  const Shown now(m);
  EXPECT_TRUE(now.pixels == then.pixels);
  EXPECT_TRUE(sameOrBothNull(now.result.get(), then.result.get()));
  EXPECT_EQ(now.sourceWidth, then.sourceWidth);
  EXPECT_EQ(m.copyButton->visible() != 0, then.result != nullptr);
  EXPECT_EQ(m.saveButton->visible() != 0, then.result != nullptr);
  if (!withFields) return;
  EXPECT_EQ(now.mode, then.mode);
  EXPECT_EQ(now.fields, then.fields);
}

TEST_F(RoadTest, UndoAndRedoGoThroughTheAppliedPictures) {
  openWindow();
  loadPattern(300, 200);
  std::vector<Shown> shown;
  shown.emplace_back(*w);
  const struct {
    int mode;
    std::vector<const char*> texts;
  } applies[] = {
      // As the fields show values back; three decimals show as typed, so going back applies
      // that very value.
      {modeLogMapping, {"1.234", "0.50"}},
      {modeReinhard05, {"1.00", "0.30", "0.50", "0.20"}},
      {modeEclahe, {"3.00", "2.00", "2.50"}},
  };
  for (const auto& a : applies) {
    setFields(a.mode, a.texts);
    apply();
    shown.emplace_back(*w);
  }
  EXPECT_EQ(shown[1].fields[0], "1.234");
  // The same values once more are no state of their own.
  apply();
  EXPECT_EQ(w->history.size(), 4u);

  // Ctrl+Z from the viewer, a field or the operator choice alike.
  Fl_Widget* const focus[] = {w->viewer, w->paramInputs[2], w->modeChoice};
  for (int k = 2; k >= 0; --k) {
    SCOPED_TRACE("undo to " + std::to_string(k));
    pressKeyIn(w, focus[k], 'z', FL_CTRL);
    waitForJobs();
    // Going back to the photo leaves the operator and its fields as they were.
    expectShowing(*w, shown[k], k > 0);
  }
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[0], false);

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("redo to " + std::to_string(k));
    if (k == 2)
      pressKeyIn(w, w->paramInputs[0], 'y', FL_CTRL);
    else
      pressKeyIn(w, w->viewer, 'z', FL_CTRL | FL_SHIFT);
    waitForJobs();
    expectShowing(*w, shown[k]);
  }
  pressKey('y', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[3]);

  // An apply after undos drops what was undone.
  pressKey('z', FL_CTRL);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[1]);
  setFields(modeLogMapping, {"2.50", "0.50"});
  apply();
  const Shown applied(*w);
  pressKey('z', FL_CTRL | FL_SHIFT);
  waitForJobs();
  expectShowing(*w, applied);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[1]);

  // The menu's entries do the same as their keys.
  w->popupMenu->picked(&w->popupMenu->menu()[menuRedo]);
  waitForJobs();
  expectShowing(*w, applied);
  w->popupMenu->picked(&w->popupMenu->menu()[menuUndo]);
  waitForJobs();
  expectShowing(*w, shown[1]);

  // A new photo starts a history of its own.
  drop(path("b.png"));
  waitForJobs();
  const Shown photo(*w);
  EXPECT_EQ(w->history.size(), 1u);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, photo);
}

TEST_F(RoadTest, UndoOfATurnTurnsBack) {
  openWindow();
  loadPattern(300, 200);
  const Shown photo(*w);
  pressKey(FL_Right, FL_CTRL);
  waitForJobs();
  const Shown turnedPhoto(*w);
  ASSERT_EQ(turnedPhoto.sourceWidth, 200);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, photo);
  pressKey('y', FL_CTRL);
  waitForJobs();
  expectShowing(*w, turnedPhoto);
  pressKey('z', FL_CTRL);
  waitForJobs();

  // eCLAHE's 3 x 2 dividers fall elsewhere on the turned photo: its result, turned, is not
  // the result of the turned photo, so going back to it must not run it on that.
  setFields(modeEclahe, {"3.00", "2.00", "2.50"});
  apply();
  const Shown eclahe(*w);
  pressKey(FL_Right, FL_CTRL);
  waitForJobs();
  const Shown eclaheTurned(*w);
  const float values[4] = {3.0f, 2.0f, 2.5f, 0.0f};
  const PictureGuard onTheTurnedPhoto(applyOperator(modeEclahe, w->sourcePicture, values));
  ASSERT_FALSE(sameOrBothNull(onTheTurnedPhoto.get(), eclaheTurned.result.get()));
  setFields(modeReinhard05, {"1.00", "0.30", "0.50", "0.20"});
  apply();
  const Shown reinhard(*w);

  const Shown* const back[] = {&eclaheTurned, &eclahe};
  for (const Shown* then : back) {
    pressKey('z', FL_CTRL);
    waitForJobs();
    expectShowing(*w, *then);
  }
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, photo, false);
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->w()) << "the photo fitted again";

  const Shown* const forward[] = {&eclahe, &eclaheTurned, &reinhard};
  for (const Shown* then : forward) {
    pressKey('z', FL_CTRL | FL_SHIFT);
    waitForJobs();
    expectShowing(*w, *then);
  }
  // Turning back by hand (Ctrl+Left) is a turn of its own, undone by turning on again.
  pressKey(FL_Left, FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->sourcePicture->w(), 300);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, reinhard);
}

TEST_F(RoadTest, EnterInAFieldAppliesAndStoresItsValues) {
  openWindow();
  // Without a photo there is no apply to press.
  setFields(modeLogMapping, {"1.7", "0.4"});
  pressKeyIn(w, w->paramInputs[0], FL_Enter, 0);
  EXPECT_EQ(w->jobs[jobProcess], nullptr);
  float stored[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  w->config->getModeParams(modeLogMapping, stored);
  EXPECT_NE(stored[0], 1.7f);

  loadPattern(96, 64);
  const struct {
    int key;
    int field;
    int mode;
    std::vector<const char*> texts;
    float values[4];
  } cases[] = {
      {FL_Enter, 0, modeLogMapping, {"1.7", "0.4"}, {1.7f, 0.4f, 0.0f, 0.0f}},
      {FL_KP_Enter, 3, modeReinhard05, {"1.5", "0.4", "0.25", "0.1"}, {1.5f, 0.4f, 0.25f, 0.1f}},
      {FL_Enter, 2, modeEclahe, {"4", "3", "2.25"}, {4.0f, 3.0f, 2.25f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setFields(c.mode, c.texts);
    pressKeyIn(w, w->paramInputs[c.field], c.key, 0);
    waitForJobs();
    const PictureGuard expected(callOperatorDirectly(c.mode, w->sourcePicture, c.values));
    EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected.get()));
    EXPECT_TRUE(w->saveButton->visible());
  }
  // The settings file has every operator's values once the window closes, as after apply.
  closeWindow();
  ConfigLoader settings;
  ASSERT_TRUE(settings.loadConfig());
  EXPECT_EQ(settings.getLastMode(), modeEclahe);
  for (const auto& c : cases) {
    float values[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    settings.getModeParams(c.mode, values);
    for (int i = 0; i < operatorParamCount(c.mode); ++i)
      EXPECT_EQ(values[i], c.values[i]) << "mode " << c.mode << " P." << i + 1;
  }
}

TEST_F(RoadTest, CtrlOAndCtrlSOpenTheirDialogsWhateverHasTheKeyboard) {
  openWindow();
  std::vector<int> asked;
  setFileDialog([&](const FileDialogRequest& request, std::string& picked) {
    asked.push_back(request.type);
    if (request.type != Fl_Native_File_Chooser::BROWSE_FILE) return 1;
    picked = path("c.jpg");
    return 0;
  });
  // No result yet: nothing to save.
  pressKeyIn(w, w->paramInputs[1], 's', FL_CTRL);
  waitForJobs();
  EXPECT_TRUE(asked.empty());
  pressKeyIn(w, w->paramInputs[1], 'o', FL_CTRL);
  waitForJobs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], Fl_Native_File_Chooser::BROWSE_FILE);
  EXPECT_EQ(w->fileName, "c.jpg");
  pressKeyIn(w, w->viewer, 's', FL_CTRL);
  waitForJobs();
  EXPECT_EQ(asked.size(), 1u);

  setFields(modeEclahe, {"2", "2", "1.9"});
  apply();
  pressKeyIn(w, w->paramInputs[0], 's', FL_CTRL);
  waitForJobs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  // With the bar hidden too.
  w->toggleTopBar();
  pressKeyIn(w, w->viewer, 's', FL_CTRL);
  waitForJobs();
  pressKeyIn(w, w->viewer, 'o', FL_CTRL);
  waitForJobs();
  const std::vector<int> expected = {
      Fl_Native_File_Chooser::BROWSE_FILE, Fl_Native_File_Chooser::BROWSE_SAVE_FILE,
      Fl_Native_File_Chooser::BROWSE_SAVE_FILE, Fl_Native_File_Chooser::BROWSE_FILE};
  EXPECT_EQ(asked, expected);
  // The menu's entries open them as well.
  w->popupMenu->picked(&w->popupMenu->menu()[menuLoad]);
  waitForJobs();
  EXPECT_EQ(asked.back(), Fl_Native_File_Chooser::BROWSE_FILE);
  setFields(modeEclahe, {"2", "2", "1.9"});
  apply();
  w->popupMenu->picked(&w->popupMenu->menu()[menuSave]);
  waitForJobs();
  EXPECT_EQ(asked.back(), Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  EXPECT_EQ(asked.size(), 6u);
}

// Ctrl+Z during an apply waits for it: the apply is in the history and undo goes back from it.
TEST_F(RoadTest, UndoDuringAnApplyGoesBackFromIt) {
  openWindow();
  loadPattern(400, 300);
  setFields(modeLogMapping, {"1.50", "0.50"});
  apply();
  const Shown before(*w);
  setFields(modeEclahe, {"3.00", "2.00", "2.50"});
  // Pressed at once, before the job has read the fields: it waits for the lock this
  // thread holds.
  w->applyButton->do_callback();
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, before);
  pressKey('y', FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->modeChoice->value(), modeEclahe);
  const float values[4] = {3.0f, 2.0f, 2.5f, 0.0f};
  const PictureGuard expected(applyOperator(modeEclahe, w->sourcePicture, values));
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected.get()));
}

// A save writes the result shown: undo and redo wait until it is written.
TEST_F(SaveTest, UndoAndRedoAreRefusedWhileSaving) {
  loadAndApply();
  const Shown saved(*w);
  bool keptWhileOpen = false;
  whileOpen = [&] {
    pressKey('z', FL_CTRL);
    pressKey('z', FL_CTRL | FL_SHIFT);
    keptWhileOpen = !w->jobs[jobProcess] && w->history.size() == 2;
  };
  answers = {path("kept.png")};
  save();
  EXPECT_TRUE(keptWhileOpen);
  EXPECT_TRUE(fs::exists(dir / "kept.png"));
  expectShowing(*w, saved);
  pressKey('z', FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->resultPicture, nullptr) << "after the save, undo goes back to the photo";
}

}  // namespace
