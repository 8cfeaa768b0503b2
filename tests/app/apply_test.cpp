// The process job behind apply: the chosen operator on its fields, a failure, a drop and
// closing while it runs, and the bar that looks inactive on the screen meanwhile.
#include "tests/app/road_fixtures.h"
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace roadfixtures;

TEST_F(RoadTest, ApplyRunsTheChosenOperatorAndStoresItsFields) {
  openWindow();
  loadPattern(96, 64);
  struct Case {
    int mode;
    std::vector<const char*> texts;
    float values[4];
  };
  const Case cases[] = {
      {modeLogMapping, {"2.2", "0.5"}, {2.2f, 0.5f, 0.0f, 0.0f}},
      {modeReinhard05, {"1.0", "0.3", "0.5", "0.2"}, {1.0f, 0.3f, 0.5f, 0.2f}},
      {modeEclahe, {"4", "2", "2.5"}, {4.0f, 2.0f, 2.5f, 0.0f}},
      {modeReinhard05, {"", "", "", ""}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {modeLogMapping, {"", ""}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {modeEclahe, {"", "", ""}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {modeLogMapping, {"1.5 or so", "abc"}, {1.5f, 0.0f, 0.0f, 0.0f}},
      // No finite number: the field's default, not a picture of one colour.
      {modeReinhard05, {"nan", "inf", "1e400", "-1e39"}, {1.0f, 0.3f, 0.5f, 0.0f}},
      {modeLogMapping, {"-inf", "0.5"}, {1.0f, 0.5f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    setFields(c.mode, c.texts);
    apply();
    Fl_RGB_Image* expected = callOperatorDirectly(c.mode, w->sourcePicture, c.values);
    EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected)) << "mode " << c.mode;
    EXPECT_EQ(w->copyButton->visible() != 0, expected != nullptr);
    EXPECT_EQ(w->saveButton->visible() != 0, expected != nullptr);
    releaseImage(expected);
    float stored[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    w->config->getModeParams(c.mode, stored);
    for (int i = 0; i < operatorParamCount(c.mode); ++i)
      EXPECT_EQ(stored[i], c.values[i]) << "mode " << c.mode << " field " << i;
    EXPECT_EQ(w->config->getLastMode(), c.mode);
    EXPECT_TRUE(w->topBar->active());
    EXPECT_TRUE(w->applyButton->active());
    EXPECT_TRUE(w->rotateLeftButton->active());
    EXPECT_TRUE(w->rotateRightButton->active());
  }
}

TEST_F(RoadTest, EclaheGetsTheFieldsTruncatedTowardZero) {
  openWindow();
  // 96 × 256: 8 regions across divide the width and 9 do not; a negative count means
  // the most regions down (256), which divide the height, while 0, 3 and 4 change
  // nothing or something else. So only 8 and a negative count give this result.
  loadPattern(96, 256);
  setFields(modeEclahe, {"8.9", "-3.7", "1.9"});
  apply();
  Fl_RGB_Image* expected = applyEclahe(w->sourcePicture, 8, -3, 1.9f);
  ASSERT_NE(expected, nullptr);
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected));
  EXPECT_FALSE(sameOrBothNull(expected, w->sourcePicture));
  for (const auto& other : {std::pair<int, int>{9, -3}, {9, -4}, {8, 0}, {8, 3}, {8, 4}}) {
    Fl_RGB_Image* wrong = applyEclahe(w->sourcePicture, other.first, other.second, 1.9f);
    EXPECT_FALSE(sameOrBothNull(wrong, expected)) << other.first << ", " << other.second;
    releaseImage(wrong);
  }
  releaseImage(expected);
  float stored[3] = {};
  w->config->getModeParams(modeEclahe, stored);
  EXPECT_EQ(stored[0], 8.9f);
  EXPECT_EQ(stored[1], -3.7f);
  EXPECT_EQ(stored[2], 1.9f);
}

TEST_F(RoadTest, OperatorFailureHidesCopyAndSaveAndKeepsTheShownPicture) {
  openWindow();
  loadPattern(96, 64);
  setFields(modeLogMapping, {"1.0", "0.0"});
  apply();
  ASSERT_NE(w->resultPicture, nullptr);
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  Fl_RGB_Image* shown = static_cast<Fl_RGB_Image*>(w->viewer->scaledImage()->copy());
  w->paramInputs[0]->value("0.25");
  w->modeChoice->value(-1);  // no operator: the run gives no picture
  apply();
  EXPECT_EQ(w->resultPicture, nullptr);
  EXPECT_FALSE(w->copyButton->visible());
  EXPECT_FALSE(w->saveButton->visible());
  EXPECT_TRUE(sameOrBothNull(w->viewer->scaledImage(), shown));
  delete shown;
  EXPECT_EQ(w->config->getLastMode(), -1);
  EXPECT_TRUE(w->topBar->active());
  EXPECT_TRUE(w->applyButton->active());
}

TEST_F(RoadTest, DropDuringAProcessJobWaitsForItsResult) {
  openWindow();
  loadPattern(1200, 800);
  setFields(modeReinhard05, {"0.61", "0.3", "0.5", "0.0"});
  applyAndWaitForTheOperator();
  drop(path("b.png"));
  // The job ran to its end, where it shows its result and gives the top bar back, before
  // the new picture came in and dropped that result.
  EXPECT_EQ(w->jobs[jobProcess], nullptr);
  EXPECT_TRUE(w->topBar->active());
  float stored[4] = {};
  w->config->getModeParams(modeReinhard05, stored);
  EXPECT_EQ(stored[0], 0.61f);
  EXPECT_EQ(w->fileName, "b.png");
  ASSERT_NE(w->sourcePicture, nullptr);
  EXPECT_EQ(w->sourcePicture->w(), 60);
  EXPECT_EQ(w->resultPicture, nullptr);
  waitForJobs();
  EXPECT_EQ(w->resultPicture, nullptr);
  EXPECT_FALSE(w->copyButton->visible());
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->w());
  EXPECT_EQ(w->viewer->scaledImage()->h(), w->viewer->w() * 40 / 60);
}

TEST_F(RoadTest, ClosingDuringAProcessJobWaitsBeforeTheSettingsAreWritten) {
  openWindow();
  loadPattern(1200, 800);
  setFields(modeLogMapping, {"0.77", "0.125"});
  applyAndWaitForTheOperator();
  closeWindow();
  const std::string settings = readFile(dir / "appdata" / "BRIVANE" / "brivane.cfg");
  const size_t section = settings.find("[p0_p]");
  ASSERT_NE(section, std::string::npos) << settings;
  EXPECT_NE(settings.find("p1=0.770000", section), std::string::npos) << settings;
  EXPECT_NE(settings.find("p2=0.125000", section), std::string::npos) << settings;
}

long brightnessOf(const std::vector<unsigned char>& pixels) {
  long sum = 0;
  for (unsigned char value : pixels) sum += value;
  return sum;
}

// During a job the bar is inactive and must look it on the screen: greyed as a whole
// paint of the inactive bar shows it, darker than the live bar.
TEST_F(RoadTest, TheBarLooksInactiveDuringAJob) {
  openWindow();
  loadPattern(400, 300);
  waitFor([] { return false; }, 0.3);
  const int barWidth = w->window->w();
  const std::vector<unsigned char> live = shownPixels(w->window, 0, 0, barWidth, 50);
  holdOperator = true;
  operatorEntered = false;
  w->applyButton->do_callback();
  // Nothing else wakes the loop here: the job must, once it has turned the bar inactive,
  // or the bar is not painted until the next event. The watchdog only ends a loop left
  // asleep.
  bool asleep = false;
  Fl_Timeout_Handler watchdog = [](void* flag) { *static_cast<bool*>(flag) = true; };
  Fl::add_timeout(20.0, watchdog, &asleep);
  while (w->topBar->active() && !asleep) Fl::wait(1e6);
  Fl::remove_timeout(watchdog, &asleep);
  EXPECT_FALSE(asleep) << "the job left the loop asleep";
  ASSERT_TRUE(waitFor([&] { return operatorEntered.load(); }));
  waitFor([] { return false; }, 0.3);
  const std::vector<unsigned char> midJob = shownPixels(w->window, 0, 0, barWidth, 50);
  if (const char* keep = std::getenv("BRIVANE_SCREENSHOT")) [[maybe_unused]]
    const int shot = std::system((std::string("import -window root '") + keep + "'").c_str());
  w->window->redraw();
  waitFor([] { return false; }, 0.3);
  const std::vector<unsigned char> wholePaint = shownPixels(w->window, 0, 0, barWidth, 50);
  holdOperator = false;
  waitForJobs();
  EXPECT_EQ(midJob, wholePaint) << "the bar was not repainted when it went inactive";
  // Greyed text on the dark bar is lighter than live text; the pictures are darker.
  const struct {
    const char* name;
    int x, y, width, height;
    bool darker;
  } parts[] = {{"operator choice", 50, 12, 120, 25, true},
               {"P.1", 210, 12, 50, 25, false},
               {"R", 505, 12, 20, 25, false},
               {"load", 540, 10, 30, 30, true}};
  for (const auto& part : parts) {
    auto cut = [&](const std::vector<unsigned char>& bar) {
      std::vector<unsigned char> piece;
      for (int y = part.y; y < part.y + part.height; ++y) {
        const auto row = bar.begin() + (static_cast<size_t>(y) * barWidth + part.x) * 3;
        piece.insert(piece.end(), row, row + part.width * 3);
      }
      return piece;
    };
    EXPECT_NE(cut(midJob), cut(live)) << part.name;
    EXPECT_EQ(brightnessOf(cut(midJob)) < brightnessOf(cut(live)), part.darker) << part.name;
  }
}

}  // namespace
