// The image viewer in a real X server: its fit and paint, the histogram overlay's place, the
// events it takes and reports, and a worker's hand-over under its lock.
#include "tests/widgets/widgets_fixtures.h"
#include "imaging/rescale.h"
#include "widgets/histogram.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Pixmap.H>
#include <FL/x.H>
#include <omp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace widgetsfixtures;

// The program's main thread holds the toolkit lock whenever its code runs, so the tests
// do too: every paint below then also shows that the viewer's own lock nests.
class ToolkitLock : public ::testing::Environment {
public:
  void SetUp() override { Fl::lock(); }
  void TearDown() override { Fl::unlock(); }
};
const ::testing::Environment* const toolkitLock =
    ::testing::AddGlobalTestEnvironment(new ToolkitLock);

// --- fit and paint --------------------------------------------------------------------

TEST_F(ViewerTest, TheFitFillsOneSideAndCentresTheOtherOnBlack) {
  struct Case {
    unsigned width, height;
    int fitMode, scaledWidth, scaledHeight, left, top;
  };
  // By width the top and bottom 76 rows are cut off; by height 230 black columns each side.
  for (const Case& c : {Case{400, 300, 0, 790, 592, 0, -76}, Case{300, 400, 1, 330, 440, 230, 0}}) {
    show(distinctNeighbours(c.width, c.height), c.fitMode);
    const Fl_RGB_Image* scaled = viewer->scaledImage();
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->w(), c.scaledWidth);
    EXPECT_EQ(scaled->h(), c.scaledHeight);
    window->repaint();
    EXPECT_EQ(
        window->firstMismatch(0, 0, 790, 440,
                              [&](int x, int y) {
                                const int sx = x - c.left;
                                const int sy = y - c.top;
                                if (sx < 0 || sy < 0 || sx >= scaled->w() || sy >= scaled->h())
                                  return Rgb{0, 0, 0};
                                return pixelOf(scaled, sx, sy);
                              }),
        "")
        << c.width << " × " << c.height << " with fit mode " << c.fitMode;
  }
}

TEST_F(ViewerTest, EveryResizeRefitsFromTheSourceAndAsksForARepaint) {
  show(distinctNeighbours(400, 300), 0);
  const Fl_RGB_Image* first = viewer->scaledImage();
  const std::vector<unsigned char> firstBytes(pixelsOf(first), pixelsOf(first) + 790 * 592 * 3);

  window->repaint();
  viewer->resize(0, 0, 395, 440);
  EXPECT_NE(viewer->damage(), 0);
  ASSERT_NE(viewer->scaledImage(), nullptr);
  EXPECT_EQ(viewer->scaledImage()->w(), 395);
  EXPECT_EQ(viewer->scaledImage()->h(), 296);
  window->repaint();
  EXPECT_EQ(viewerMismatch(), "");  // now 72 black rows above and below

  // Back at the first size the fit is byte for byte the first one: it was made from the
  // source again, not enlarged from the smaller copy.
  viewer->resize(0, 0, 790, 440);
  ASSERT_NE(viewer->scaledImage(), nullptr);
  ASSERT_EQ(viewer->scaledImage()->w() * viewer->scaledImage()->h(), 790 * 592);
  EXPECT_EQ(std::memcmp(pixelsOf(viewer->scaledImage()), firstBytes.data(), firstBytes.size()), 0);

  show(distinctNeighbours(300, 400), 1);
  viewer->resize(0, 0, 790, 220);
  EXPECT_EQ(viewer->scaledImage()->w(), 165);
  EXPECT_EQ(viewer->scaledImage()->h(), 220);
}

TEST_F(ViewerTest, AnyFitModeOtherThanOneFitsTheWidth) {
  struct Case {
    int given;
    bool fitsHeight;
  };
  for (const Case& c :
       {Case{1, true}, Case{0, false}, Case{2, false}, Case{-1, false}, Case{100, false}}) {
    show(distinctNeighbours(300, 400), c.given);
    // The stored mode shows on the next resize: width 600 of a 300 × 400 picture is
    // 600 × 800 by width, 330 × 440 by height.
    viewer->resize(0, 0, 600, 440);
    ASSERT_NE(viewer->scaledImage(), nullptr);
    EXPECT_EQ(viewer->scaledImage()->w(), c.fitsHeight ? 330 : 600) << "fit mode " << c.given;
    viewer->resize(0, 0, 790, 440);
  }
}

TEST_F(ViewerTest, ANullPictureKeepsPictureOverlayAndFit) {
  show(distinctNeighbours(400, 300), 0);
  viewer->buildHistogram();
  const Fl_RGB_Image* scaled = viewer->scaledImage();
  viewer->setImage(nullptr, 1);
  EXPECT_EQ(viewer->scaledImage(), scaled);

  window->repaint();
  const PictureGuard source(distinctNeighbours(400, 300));
  const PictureGuard overlay(histogramOverlay(source.get()));
  EXPECT_EQ(window->firstMismatch(0, 340, 256, 100, overlaidViewer(*viewer, overlay.get()), 2), "");

  viewer->resize(0, 0, 600, 440);
  EXPECT_EQ(viewer->scaledImage()->w(), 600);  // still fitting the width
}

TEST_F(ViewerTest, SettingAPictureClearsTheLabel) {
  viewer->label("Drop a picture here");
  show(distinctNeighbours(40, 30), 0);
  EXPECT_EQ(viewer->label(), nullptr);
}

// A picture of the size and depth of the one before it is copied into the viewer's buffer:
// each picture in turn must be the one fitted and counted, from the viewer's own copy.
TEST_F(ViewerTest, EachPictureInTurnIsFittedAndCountedFromTheViewersCopy) {
  struct Case {
    unsigned width, height, depth;
    unsigned char shift;
  };
  const Case cases[] = {
      {400, 300, 3, 0}, {400, 300, 3, 77}, {300, 400, 3, 5}, {400, 300, 4, 9}, {400, 300, 3, 31}};
  for (const Case& c : cases) {
    const PictureGuard picture(distinctNeighbours(c.width, c.height, c.depth));
    unsigned char* bytes = mutablePixelsOf(picture.get());
    const size_t size = pixelBytesOf(picture.get());
    for (size_t i = 0; i < size; ++i)
      if (i % c.depth < 3) bytes[i] = static_cast<unsigned char>(bytes[i] + c.shift);
    const PictureGuard overlay(histogramOverlay(picture.get()));
    viewer->setImage(picture.get(), 0);
    const Fl_RGB_Image* scaled = viewer->scaledImage();
    ASSERT_NE(scaled, nullptr) << c.width << " × " << c.height << " + " << int{c.shift};
    const PictureGuard fitted(rescale(picture.get(), static_cast<unsigned>(scaled->w()),
                                      static_cast<unsigned>(scaled->h()), filterBox));
    // Emptied, the caller's picture would show wherever the viewer read it instead of its copy.
    std::memset(bytes, 0, size);
    viewer->resize(0, 0, 790, 440);
    viewer->buildHistogram();
    scaled = viewer->scaledImage();
    ASSERT_NE(scaled, nullptr);
    ASSERT_EQ(pixelBytesOf(scaled), pixelBytesOf(fitted.get()));
    EXPECT_EQ(std::memcmp(pixelsOf(scaled), pixelsOf(fitted.get()), pixelBytesOf(scaled)), 0)
        << c.width << " × " << c.height << " + " << int{c.shift};
    window->repaint();
    EXPECT_EQ(window->firstMismatch(0, 340, 256, 100, overlaidViewer(*viewer, overlay.get()), 2),
              "")
        << c.width << " × " << c.height << " + " << int{c.shift};
  }
}

TEST_F(ViewerTest, APictureWithoutPixelsLeavesTheViewerEmpty) {
  unsigned char bytes[3] = {1, 2, 3};
  Fl_RGB_Image noBuffer(nullptr, 40, 30, 3);
  Fl_RGB_Image noWidth(bytes, 0, 1, 3);
  Fl_RGB_Image noHeight(bytes, 1, 0, 3);
  viewer->notifier(&recorder);
  for (Fl_RGB_Image* empty : {&noBuffer, &noWidth, &noHeight}) {
    show(distinctNeighbours(400, 300), 0);
    viewer->buildHistogram();
    viewer->setImage(empty, 0);
    EXPECT_EQ(viewer->scaledImage(), nullptr);
    viewer->buildHistogram();
    window->repaint();
    EXPECT_EQ(window->firstMismatch(0, 0, 790, 440, [](int, int) { return Rgb{0, 0, 0}; }), "");
  }
  viewer->handle(FL_RELEASE);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(ViewerFit, AFitTooLargeForAnySidePaintsNothingInsteadOfWrappingAround) {
  // 1 × (2^22 + 1) fitted to 1024 columns would be 2^32 + 1024 rows tall.
  Fl_ImageViewer viewer(0, 0, 1024, 440);
  PictureGuard strip(makeImage(1, (1u << 22) + 1, 3, 0x808080FF));
  viewer.setImage(strip.get(), 0);
  EXPECT_EQ(viewer.scaledImage(), nullptr);
}

TEST_F(ViewerTest, OnDrawnIsCalledOncePerPaintAlsoWhenEmpty) {
  viewer->notifier(&recorder);
  for (int paint = 1; paint <= 3; ++paint) {
    window->repaint();
    EXPECT_EQ(recorder.drawn, paint);
  }
  EXPECT_EQ(window->firstMismatch(0, 0, 790, 440, [](int, int) { return Rgb{0, 0, 0}; }), "");

  // A paint started from within onDrawn returns at once instead of nesting.
  show(distinctNeighbours(40, 30), 0);
  recorder.whenDrawn = [this] { viewer->draw(); };
  window->repaint();
  EXPECT_EQ(recorder.drawn, 4);
}

TEST_F(ViewerTest, AWorkerHandsOverPictureAndHistogramUnderTheLock) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    PictureGuard picture(distinctNeighbours(400, 300));
    Fl::lock();
    viewer->setImage(picture.get(), 0);
    viewer->buildHistogram();
    viewer->redraw();
    Fl::unlock();
    done = true;
    Fl::awake();
  });
  // The main thread releases the lock only while Fl::wait sleeps.
  const bool finished = waitFor([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  window->repaint();
  ASSERT_NE(viewer->scaledImage(), nullptr);
  const PictureGuard source(distinctNeighbours(400, 300));
  const PictureGuard overlay(histogramOverlay(source.get()));
  EXPECT_EQ(window->firstMismatch(0, 340, 256, 100, overlaidViewer(*viewer, overlay.get()), 2), "");
}

// --- overlay --------------------------------------------------------------------------

TEST_F(ViewerTest, TheOverlayAppearsAfterBuildHistogramAndGoesWithTheNextPicture) {
  show(distinctNeighbours(400, 300), 0);
  window->repaint();
  EXPECT_EQ(viewerMismatch(), "");

  viewer->buildHistogram();
  window->repaint();
  const PictureGuard source(distinctNeighbours(400, 300));
  const PictureGuard overlay(histogramOverlay(source.get()));
  EXPECT_EQ(window->firstMismatch(0, 340, 256, 100, overlaidViewer(*viewer, overlay.get()), 2), "");
  EXPECT_NE(describe(window->at(0, 439)), describe(viewerPixel(*viewer, 0, 439)));  // the frame
  EXPECT_EQ(window->firstMismatch(256, 0, 534, 440,
                                  [this](int x, int y) { return viewerPixel(*viewer, x, y); }),
            "");
  EXPECT_EQ(window->firstMismatch(0, 0, 256, 340,
                                  [this](int x, int y) { return viewerPixel(*viewer, x, y); }),
            "");

  show(uniformPicture(400, 300, 200, 100, 50), 0);
  window->repaint();
  EXPECT_EQ(viewerMismatch(), "");
}

TEST_F(ViewerTest, TheOverlaySitsAtTheBottomLeftOfAViewerAwayFromTheOrigin) {
  viewer->resize(100, 50, 500, 300);
  show(uniformPicture(500, 300, 200, 100, 50), 0);
  viewer->buildHistogram();
  window->repaint();
  const PictureGuard source(uniformPicture(500, 300, 200, 100, 50));
  const PictureGuard overlay(histogramOverlay(source.get()));
  EXPECT_EQ(window->firstMismatch(100, 250, 256, 100, overlaidViewer(*viewer, overlay.get()), 2),
            "");
  EXPECT_EQ(window->firstMismatch(100, 50, 500, 200,
                                  [this](int x, int y) { return viewerPixel(*viewer, x, y); }),
            "");
}

TEST_F(ViewerTest, BuildHistogramWithoutAPictureChangesNothing) {
  viewer->buildHistogram();
  window->repaint();
  EXPECT_EQ(window->firstMismatch(0, 0, 790, 440, [](int, int) { return Rgb{0, 0, 0}; }), "");
}

// --- events ---------------------------------------------------------------------------

TEST_F(ViewerTest, EventAnswersWithAndWithoutAListener) {
  struct Case {
    int event;
    int without;
    int with;
  };
  const Case cases[] = {
      {FL_KEYDOWN, 1, 1},     {FL_DND_ENTER, 0, 1}, {FL_DND_DRAG, 0, 1}, {FL_DND_LEAVE, 0, 1},
      {FL_DND_RELEASE, 0, 1}, {FL_PASTE, 0, 1},     {FL_ENTER, 1, 1},    {FL_LEAVE, 1, 1},
      {FL_PUSH, 0, 0},        {FL_RELEASE, 0, 0},   {FL_MOVE, 0, 0},     {FL_DRAG, 0, 0},
      {FL_MOUSEWHEEL, 1, 1},  {FL_FOCUS, 1, 1},     {FL_UNFOCUS, 1, 1},  {FL_KEYUP, 0, 0},
  };
  show(distinctNeighbours(40, 30), 0);
  Fl::e_text = const_cast<char*>("/tmp/a.png");
  // A right button (the window's menu) and a wheel turn over a picture, which zooms it.
  Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
  Fl::e_dy = 1;
  for (const Case& c : cases) {
    viewer->notifier(nullptr);
    EXPECT_EQ(viewer->handle(c.event), c.without) << "event " << c.event << " without a listener";
    viewer->notifier(&recorder);
    EXPECT_EQ(viewer->handle(c.event), c.with) << "event " << c.event << " with a listener";
  }
  EXPECT_EQ(viewer->notifier(), &recorder);
  EXPECT_EQ(Fl::focus(), viewer);  // a push asks for the focus, which the viewer takes
}

TEST_F(ViewerTest, TheLeftAndMiddleButtonsAreTakenForPanningAndComparing) {
  struct Case {
    int button;
    bool picture;
    int answer;
  };
  // Taking the press is what makes the toolkit send the drag and the release here.
  for (const Case& c : {Case{FL_LEFT_MOUSE, true, 1}, Case{FL_MIDDLE_MOUSE, true, 1},
                        Case{FL_RIGHT_MOUSE, true, 0}, Case{FL_LEFT_MOUSE, false, 1}}) {
    Fl_ImageViewer alone(0, 0, 100, 100);
    if (c.picture) alone.setImage(PictureGuard(distinctNeighbours(40, 30)).get(), 0);
    Fl::e_keysym = FL_Button + c.button;
    EXPECT_EQ(alone.handle(FL_PUSH), c.answer) << "button " << c.button;
    EXPECT_EQ(alone.handle(FL_RELEASE), 0) << "button " << c.button;
  }
}

TEST_F(ViewerTest, AReleaseReportsOffsetsRaisedToZero) {
  struct Case {
    int viewerX, viewerY, eventX, eventY, button;
    const char* report;
  };
  const Case cases[] = {
      {0, 0, -5, 10, FL_LEFT_MOUSE, "click 0 10 1"},
      {0, 0, 100, -3, FL_RIGHT_MOUSE, "click 100 0 3"},
      {0, 0, 789, 439, FL_MIDDLE_MOUSE, "click 789 439 2"},
      {20, 30, 10, 40, FL_LEFT_MOUSE, "click 0 10 1"},
      {20, 30, 25, 35, FL_RIGHT_MOUSE, "click 5 5 3"},
  };
  show(distinctNeighbours(40, 30), 0);
  viewer->notifier(&recorder);
  for (const Case& c : cases) {
    viewer->resize(c.viewerX, c.viewerY, 790 - c.viewerX, 440 - c.viewerY);
    Fl::e_x = c.eventX;
    Fl::e_y = c.eventY;
    Fl::e_keysym = FL_Button + c.button;
    recorder.calls.clear();
    EXPECT_EQ(viewer->handle(FL_RELEASE), 0);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{c.report});
  }
}

TEST_F(ViewerTest, AReleaseWithoutAPictureReportsNothing) {
  viewer->notifier(&recorder);
  Fl::e_x = 10;
  Fl::e_y = 10;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  viewer->handle(FL_RELEASE);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ViewerTest, MotionKeysAndWheelReachTheListener) {
  viewer->notifier(&recorder);
  viewer->resize(20, 30, 400, 300);
  Fl::e_x = 10;
  Fl::e_y = 900;
  viewer->handle(FL_MOVE);
  viewer->handle(FL_LEAVE);
  Fl::e_keysym = 'a';
  Fl::e_state = FL_SHIFT | FL_CTRL | FL_ALT | FL_BUTTON1;
  viewer->handle(FL_KEYDOWN);
  Fl::e_keysym = 0x1FF0D;  // only the low 16 bits travel
  Fl::e_state = 0;
  viewer->handle(FL_KEYDOWN);
  Fl::e_dx = -1;
  Fl::e_dy = 3;
  viewer->handle(FL_MOUSEWHEEL);  // reported with no picture shown
  const std::vector<std::string> expected = {
      "move -10 870 1",
      "move 0 0 0",
      "key 97 " + std::to_string(FL_SHIFT) + " " + std::to_string(FL_CTRL) + " " +
          std::to_string(FL_ALT),
      "key 65293 0 0 0",
      "key 19 -1 3 0",
  };
  EXPECT_EQ(recorder.calls, expected);
}

TEST_F(ViewerTest, OnDropReceivesACopyOfThePastedText) {
  viewer->notifier(&recorder);
  char text[] = "file:///tmp/my%20photo.png\n/tmp/second.jpg\n";
  Fl::e_text = text;
  Fl::e_length = static_cast<int>(std::strlen(text));
  EXPECT_EQ(viewer->handle(FL_PASTE), 1);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string("drop ") + text});
  EXPECT_NE(recorder.dropPointer, text);

  // The toolkit's own route: this program owns the selection, so the paste arrives at once.
  recorder.calls.clear();
  const char pasted[] = "/tmp/\xC3\xA9t\xC3\xA9.jpg";
  Fl::copy(pasted, static_cast<int>(std::strlen(pasted)), 0);
  Fl::paste(*viewer, 0);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string("drop ") + pasted});

  // No text to copy: consumed without a report.
  recorder.calls.clear();
  Fl::e_text = nullptr;
  EXPECT_EQ(viewer->handle(FL_PASTE), 1);
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
