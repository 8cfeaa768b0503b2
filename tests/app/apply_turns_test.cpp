// Apply and the turns on the window's own pictures: copy and save shown after apply, both
// pictures turned and refitted, and no turn while a process or save job runs.
#include "tests/app/window_fixtures.h"
#include "imaging/pixelops.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>

namespace {

using namespace windowfixtures;

TEST_F(WindowTest, ApplyRunsTheOperatorAndShowsCopyAndSave) {
  WMain& m = openWindow();
  m.sourcePicture = patternPicture(64, 48);
  m.applyButton->show();
  m.applyButton->do_callback();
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
  PictureGuard turnedSource(rotateClockwise(m.sourcePicture));
  PictureGuard turnedResult(rotateClockwise(m.resultPicture));

  turn(m, m.rotateRightButton);
  ASSERT_NE(m.resultPicture, nullptr);
  EXPECT_TRUE(samePixels(m.sourcePicture, turnedSource.get()));
  EXPECT_TRUE(samePixels(m.resultPicture, turnedResult.get()));
  ASSERT_NE(m.viewer->scaledImage(), nullptr);
  EXPECT_EQ(m.viewer->scaledImage()->h(), m.viewer->h())
      << "a 200 × 300 result is fitted by height";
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
    m.jobs[kind] = &running;
    m.rotateLeftButton->do_callback();
    pressKey(m.window, FL_Right, FL_CTRL);
    m.jobs[kind] = nullptr;
    EXPECT_TRUE(samePixels(m.sourcePicture, source.get())) << "job kind " << kind;
    EXPECT_EQ(m.jobs[jobRefresh], nullptr) << "job kind " << kind;
  }
}

}  // namespace
