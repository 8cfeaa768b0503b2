// Copying the result to the clipboard: the size each policy gives, as another program reads
// it, and the confirmation that refuses drops and closes itself.
#include "tests/app/road_fixtures.h"
#include "imaging/rescale.h"

#include <chrono>
#include <signal.h>
#include <string>
#include <sys/wait.h>

namespace {

using namespace roadfixtures;

// Another program puts text on the clipboard and serves one paste of it (asking for its
// targets is not one); it ends earlier when someone else takes the clipboard.
pid_t offerTextFromAnotherProgram(const fs::path& folder, const std::string& text) {
  writeFile(folder / "offered.txt", text);
  const pid_t pid = spawnXclip({"-quiet", "-loops", "1", "-i", (folder / "offered.txt").c_str()},
                               folder / "xclip-in.out");
  std::string targets;
  const bool offered =
      pid && waitFor(
                 [&] {
                   return readClipboard("TARGETS", folder / "offered-targets.txt", targets) &&
                          targets.find("image/bmp") == std::string::npos &&
                          targets.find("STRING") != std::string::npos;
                 },
                 10.0);
  return offered ? pid : 0;
}

void endProcess(pid_t pid) {
  int status = 0;
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5.0)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

struct CopyCase {
  int policy;
  unsigned width, height, depth;
  unsigned copiedWidth, copiedHeight;  // 0 × 0: nothing is copied
};

class CopyTest : public RoadTest, public ::testing::WithParamInterface<CopyCase> {
protected:
  pid_t textOwner = 0;
  void TearDown() override {
    RoadTest::TearDown();
    if (textOwner) endProcess(textOwner);
  }
};

TEST_P(CopyTest, PlacesTheResultAtThePolicysSize) {
  const CopyCase& c = GetParam();
  openWindowWithPolicy(c.policy);
  ASSERT_EQ(w->config->getResizeCopy(), c.policy);
  // Something else on the clipboard first, to see whether the copy replaced it.
  textOwner = offerTextFromAnotherProgram(dir, "marker");
  ASSERT_NE(textOwner, 0);
  w->resultPicture = patternPicture(c.width, c.height, c.depth);
  w->copyButton->show();
  NotifyWatch watch(w->window, true);
  w->copyButton->do_callback();
  EXPECT_TRUE(w->window->active());
  EXPECT_TRUE(w->copyButton->active());
  std::string bytes;
  if (c.copiedWidth == 0) {
    EXPECT_FALSE(watch.seen.shown);
    ASSERT_TRUE(readClipboard("UTF8_STRING", dir / "clip.txt", bytes));
    EXPECT_EQ(bytes, "marker");
    return;
  }
  EXPECT_TRUE(watch.seen.shown);
  EXPECT_TRUE(watch.seen.textMatches);
  EXPECT_TRUE(watch.seen.ownerInactive);
  ASSERT_TRUE(readClipboard("TARGETS", dir / "targets.txt", bytes));
  EXPECT_NE(bytes.find("image/bmp"), std::string::npos) << bytes;
  ASSERT_TRUE(readClipboard("image/bmp", dir / "clip.bmp", bytes));
  Fl_RGB_Image* expected =
      c.policy == 0 ? static_cast<Fl_RGB_Image*>(w->resultPicture->copy())
                    : rescale(w->resultPicture, c.copiedWidth, c.copiedHeight, filterBilinear);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(static_cast<unsigned>(expected->w()), c.copiedWidth);
  EXPECT_EQ(static_cast<unsigned>(expected->h()), c.copiedHeight);
  EXPECT_TRUE(bmpShows(bytes, expected));
  releaseImage(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, CopyTest,
    ::testing::Values(CopyCase{0, 4000, 3000, 3, 4000, 3000},
                      CopyCase{1, 4000, 3000, 3, 2048, 1536}, CopyCase{1, 1000, 3000, 3, 682, 2048},
                      CopyCase{1, 3000, 4000, 3, 2048, 2730}, CopyCase{1, 800, 600, 3, 800, 600},
                      CopyCase{0, 33, 17, 4, 33, 17}, CopyCase{2, 800, 600, 3, 0, 0},
                      CopyCase{-1, 800, 600, 3, 0, 0}));

TEST_F(RoadTest, CopyWithoutAResultDoesNothing) {
  openWindowWithPolicy(1);
  NotifyWatch watch(w->window, true);
  pressKey('c', FL_CTRL);
  EXPECT_FALSE(watch.seen.shown);
  EXPECT_TRUE(w->window->active());
}

TEST_F(RoadTest, APictureDroppedWhileTheConfirmationShowsIsRefused) {
  openWindowWithPolicy(1);
  loadPattern(64, 48);
  w->resultPicture = patternPicture(64, 48);
  w->copyButton->show();
  NotifyWatch watch(w->window, true);
  bool dropped = false;
  watch.whileShown = [&] {
    drop(path("b.png"));
    dropped = true;
  };
  // This job waits for the lock, which the copy keeps until its confirmation has closed:
  // a drop that waited for the job meanwhile would wait for ever.
  w->startJob(jobRefresh);
  pressKey('c', FL_CTRL);
  EXPECT_TRUE(watch.seen.shown);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(w->fileName, "pattern.png");
  waitForJobs();
  drop(path("b.png"));
  EXPECT_EQ(w->fileName, "b.png");
}

TEST_F(RoadTest, TheConfirmationClosesItselfAfterThreeSeconds) {
  openWindowWithPolicy(1);
  w->resultPicture = patternPicture(64, 48);
  w->copyButton->show();
  NotifyWatch watch(w->window, false);
  const auto start = Clock::now();
  pressKey('c', FL_CTRL);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(watch.seen.shown);
  EXPECT_TRUE(watch.seen.textMatches);
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(notifyWindow(), nullptr);
  EXPECT_TRUE(w->window->active());
}

}  // namespace
