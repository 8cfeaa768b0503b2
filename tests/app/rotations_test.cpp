// Turning the photo and its result: four turns give both back, and a turn neither waits for
// a process job nor runs during one.
#include "tests/app/road_fixtures.h"

namespace {

using namespace roadfixtures;

TEST_F(RoadTest, RotationsTurnBothPicturesAndFourTurnsGiveThemBack) {
  openWindow();
  loadPattern(300, 200);
  setFields(modeLogMapping, {"1.4", "0.2"});
  apply();
  ASSERT_NE(w->resultPicture, nullptr);
  Fl_RGB_Image* source = static_cast<Fl_RGB_Image*>(w->sourcePicture->copy());
  Fl_RGB_Image* result = static_cast<Fl_RGB_Image*>(w->resultPicture->copy());

  w->rotateRightButton->do_callback();
  waitForJobs();
  Fl_RGB_Image* turnedSource = rotateClockwise(source);
  Fl_RGB_Image* turnedResult = rotateClockwise(result);
  EXPECT_TRUE(sameOrBothNull(w->sourcePicture, turnedSource));
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, turnedResult));
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  EXPECT_EQ(w->viewer->scaledImage()->h(), w->viewer->h());
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->h() * 200 / 300);
  releaseImage(turnedSource);
  releaseImage(turnedResult);

  // The next apply works on the turned source.
  apply();
  EXPECT_EQ(w->resultPicture->w(), 200);
  EXPECT_EQ(w->resultPicture->h(), 300);
  w->rotateLeftButton->do_callback();
  waitForJobs();
  releaseImage(result);
  result = static_cast<Fl_RGB_Image*>(w->resultPicture->copy());

  for (int turn = 1; turn <= 4; ++turn) {
    pressKey(FL_Left, FL_CTRL);
    waitForJobs();
    EXPECT_EQ(w->sourcePicture->w(), turn % 2 ? 200 : 300) << "turn " << turn;
    EXPECT_EQ(w->resultPicture->w(), turn % 2 ? 200 : 300) << "turn " << turn;
  }
  EXPECT_TRUE(sameOrBothNull(w->sourcePicture, source));
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, result));
  delete source;
  delete result;
}

TEST_F(RoadTest, RotationWaitsNeitherForNorDuringAProcessJob) {
  openWindow();
  pressKey(FL_Left, FL_CTRL);
  // Without a picture only a refresh starts, and it finds nothing to rebuild.
  EXPECT_NE(w->jobs[jobRefresh], nullptr);
  EXPECT_EQ(w->jobs[jobProcess], nullptr);
  EXPECT_EQ(w->jobs[jobSave], nullptr);
  waitForJobs();
  EXPECT_EQ(w->sourcePicture, nullptr);
  EXPECT_EQ(w->viewer->scaledImage(), nullptr);

  loadPattern(800, 600);
  setFields(modeReinhard05, {"1.0", "0.3", "0.5", "0.0"});
  Fl_RGB_Image* source = w->sourcePicture;
  applyAndWaitForTheOperator();
  pressKey(FL_Right, FL_CTRL);
  w->rotateLeftButton->do_callback();
  EXPECT_EQ(w->sourcePicture, source);
  EXPECT_EQ(w->sourcePicture->w(), 800);
  waitForJobs();
  EXPECT_EQ(w->resultPicture->w(), 800);
}

}  // namespace
