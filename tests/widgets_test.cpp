// The widgets in a real X server: the viewer's fit, paint, overlay, events and lock,
// the histogram overlay's pixels, and the image button's three looks.
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "imaging/rescale.h"
#include "tests/picture_fixtures.h"
#include "widgets/clipping_warning.h"
#include "widgets/histogram.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"
#include "widgets/parameter_field.h"

// Before the drawing headers: X11's macros (None, Bool) would break gtest's.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_JPEG_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Pixmap.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The program's main thread holds the toolkit lock whenever its code runs, so the tests
// do too: every paint below then also shows that the viewer's own lock nests.
class ToolkitLock : public ::testing::Environment {
public:
  void SetUp() override { Fl::lock(); }
  void TearDown() override { Fl::unlock(); }
};
const ::testing::Environment* const toolkitLock =
    ::testing::AddGlobalTestEnvironment(new ToolkitLock);

struct Rgb {
  int r, g, b;
};

std::string describe(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

Rgb pixelOf(const Fl_RGB_Image* picture, int x, int y) {
  const unsigned char* p =
      pixelsOf(picture) + (static_cast<size_t>(y) * picture->w() + x) * picture->d();
  return {p[0], p[1], p[2]};
}

// A picture whose neighbouring pixels all differ, so a shifted paint cannot pass.
Fl_RGB_Image* distinctNeighbours(unsigned width, unsigned height, unsigned depth = 3) {
  Fl_RGB_Image* picture = newPicture(width, height, depth);
  unsigned char* out = mutablePixelsOf(picture);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x, out += depth) {
      out[0] = static_cast<unsigned char>(x * 7 + y * 3);
      out[1] = static_cast<unsigned char>((x * 5) ^ (y * 9));
      out[2] = static_cast<unsigned char>(y * 11 + x);
      if (depth == 4) out[3] = 255;
    }
  }
  return picture;
}

Fl_RGB_Image* uniformPicture(unsigned width, unsigned height, int r, int g, int b) {
  return makeImage(width, height, 3,
                   (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | 0xFF);
}

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Fl::wait(0.01);
  }
  return true;
}

// A double-buffered window that reads back its freshly drawn back buffer after every paint.
class ProbeWindow : public Fl_Double_Window {
public:
  ProbeWindow(int w, int h) : Fl_Double_Window(0, 0, w, h, "widgets test") {}

  void draw() override {
    Fl_Double_Window::draw();
    pixels_.resize(static_cast<size_t>(w()) * h() * 3);
    fl_read_image(pixels_.data(), 0, 0, w(), h());
    ++paints;
  }

  Rgb at(int x, int y) const {
    const unsigned char* p = pixels_.data() + (static_cast<size_t>(y) * w() + x) * 3;
    return {p[0], p[1], p[2]};
  }

  // Shows the window and waits for its first paint.
  void open() {
    end();
    show();
    ASSERT_TRUE(waitFor([this] { return paints > 0; }));
  }

  void repaint() {
    redraw();
    Fl::flush();
  }

  // The first pixel of the rectangle further than tolerance from expected, or "".
  std::string firstMismatch(int x0, int y0, int width, int height,
                            const std::function<Rgb(int, int)>& expected, int tolerance = 0) const {
    for (int y = y0; y < y0 + height; ++y) {
      for (int x = x0; x < x0 + width; ++x) {
        const Rgb got = at(x, y);
        const Rgb want = expected(x, y);
        if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
            std::abs(got.b - want.b) > tolerance)
          return "at (" + std::to_string(x) + ", " + std::to_string(y) + ") drawn " +
                 describe(got) + ", expected " + describe(want);
      }
    }
    return "";
  }

  int paints = 0;

private:
  std::vector<unsigned char> pixels_;
};

// What the viewer should show at a window position without an overlay: its scaled copy
// centred in its bounds, black around it.
Rgb viewerPixel(const Fl_ImageViewer& viewer, int x, int y) {
  const Fl_RGB_Image* scaled = viewer.scaledImage();
  if (!scaled) return {0, 0, 0};
  const int sx = x - (viewer.x() + (viewer.w() - scaled->w()) / 2);
  const int sy = y - (viewer.y() + (viewer.h() - scaled->h()) / 2);
  if (sx < 0 || sy < 0 || sx >= scaled->w() || sy >= scaled->h()) return {0, 0, 0};
  return pixelOf(scaled, sx, sy);
}

int blend(int over, int alpha, int under) {
  return (over * alpha + under * (255 - alpha) + 127) / 255;
}

// What the viewer should show inside its overlay's rectangle at its bottom-left corner.
std::function<Rgb(int, int)> overlaidViewer(const Fl_ImageViewer& viewer,
                                            const Fl_RGB_Image* overlay) {
  return [&viewer, overlay](int x, int y) {
    const Rgb under = viewerPixel(viewer, x, y);
    const int ox = x - viewer.x();
    const int oy = y - (viewer.y() + viewer.h() - overlay->h());
    const unsigned char* p = pixelsOf(overlay) + (static_cast<size_t>(oy) * overlay->w() + ox) * 4;
    return Rgb{blend(p[0], p[3], under.r), blend(p[1], p[3], under.g), blend(p[2], p[3], under.b)};
  };
}

// Each report as one line of text, so a sequence of them compares in one expectation.
class Recorder : public Fl_ImageViewerNotifier {
public:
  void onMouseMove(Fl_Widget*, int x, int y, int inside) override {
    record("move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(inside));
  }
  void onClick(Fl_Widget*, int x, int y, int button) override {
    record("click " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
  }
  void onKey(Fl_Widget*, uint16_t key, int shift, int ctrl, int alt) override {
    record("key " + std::to_string(key) + " " + std::to_string(shift) + " " + std::to_string(ctrl) +
           " " + std::to_string(alt));
  }
  void onDrop(Fl_Widget*, const char* text) override {
    dropPointer = text;
    record(std::string("drop ") + text);
  }
  void onDrawn() override {
    ++drawn;
    if (whenDrawn) whenDrawn();
  }

  std::vector<std::string> calls;
  const char* dropPointer = nullptr;
  int drawn = 0;
  std::function<void()> whenDrawn;

private:
  void record(const std::string& call) { calls.push_back(call); }
};

class ViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_unique<ProbeWindow>(790, 440);
    viewer = new Fl_ImageViewer(0, 0, 790, 440);
    window->open();
  }

  // Hands the viewer a picture and drops the caller's own at once: the viewer must
  // have taken a deep copy.
  void show(Fl_RGB_Image* picture, int fitMode) {
    viewer->setImage(picture, fitMode);
    releaseImage(picture);
  }

  std::string viewerMismatch() const {
    return window->firstMismatch(viewer->x(), viewer->y(), viewer->w(), viewer->h(),
                                 [this](int x, int y) { return viewerPixel(*viewer, x, y); });
  }

  std::unique_ptr<ProbeWindow> window;
  Fl_ImageViewer* viewer = nullptr;  // owned by the window
  Recorder recorder;
};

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

// --- views: whole picture, 100 %, wheel zoom, pan, start fit, before ------------------

// Each pixel tells where it came from: red and green are x and y modulo 256, blue holds
// their high bits, so a read-back pixel at 100 % names its source pixel exactly.
Rgb positionColour(int x, int y) {
  return {x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4)};
}

struct Point {
  int x, y;
};

Point positionOf(const Rgb& c) { return {c.r | ((c.b & 15) << 8), c.g | ((c.b >> 4) << 8)}; }

Rgb inverted(const Rgb& c) { return {255 - c.r, 255 - c.g, 255 - c.b}; }

Fl_RGB_Image* positionPicture(unsigned width, unsigned height, bool invert = false) {
  Fl_RGB_Image* picture = newPicture(width, height, 3);
  unsigned char* out = mutablePixelsOf(picture);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x, out += 3) {
      const Rgb c = invert ? inverted(positionColour(x, y)) : positionColour(x, y);
      out[0] = static_cast<unsigned char>(c.r);
      out[1] = static_cast<unsigned char>(c.g);
      out[2] = static_cast<unsigned char>(c.b);
    }
  }
  return picture;
}

// Red and green rise by one per source column and row, so any resampling keeps them
// (to within one) as the source position under a screen pixel, at every zoom.
Fl_RGB_Image* rampPicture() {
  Fl_RGB_Image* picture = newPicture(256, 256, 3);
  unsigned char* out = mutablePixelsOf(picture);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x, out += 3) {
      out[0] = static_cast<unsigned char>(x);
      out[1] = static_cast<unsigned char>(y);
      out[2] = 128;
    }
  return picture;
}

const Rgb black{0, 0, 0};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

class ViewTest : public ViewerTest {
protected:
  // Input the way the toolkit delivers it: keys to the focus widget, the rest by position.
  void key(int event, int code) {
    text_[0] = code < 128 ? static_cast<char>(code) : 0;
    Fl::e_keysym = code;
    Fl::e_state = 0;
    Fl::e_text = text_;
    Fl::e_length = text_[0] ? 1 : 0;
    Fl::handle(event, window.get());
  }
  void type(int code) {
    key(FL_KEYDOWN, code);
    key(FL_KEYUP, code);
  }
  void mouse(int event, int button, int x, int y) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = window->x_root() + x;
    Fl::e_y_root = window->y_root() + y;
    Fl::e_keysym = FL_Button + button;
    Fl::e_state = event == FL_RELEASE ? 0 : FL_BUTTON(button);
    Fl::handle(event, window.get());
  }
  void drag(int fromX, int fromY, int dx, int dy) {
    mouse(FL_PUSH, FL_LEFT_MOUSE, fromX, fromY);
    mouse(FL_DRAG, FL_LEFT_MOUSE, fromX + dx / 2, fromY + dy / 2);
    mouse(FL_DRAG, FL_LEFT_MOUSE, fromX + dx, fromY + dy);
    mouse(FL_RELEASE, FL_LEFT_MOUSE, fromX + dx, fromY + dy);
  }
  void wheel(int x, int y, int steps) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_dx = 0;
    Fl::e_dy = steps;
    Fl::handle(FL_MOUSEWHEEL, window.get());
  }
  // Shows the picture at the start view with the viewer holding the focus.
  void start(Fl_RGB_Image* picture, int fitMode) {
    show(picture, fitMode);
    viewer->take_focus();
    window->repaint();
  }
  Point sourceAt(int x, int y) const { return positionOf(window->at(x, y)); }
  // The position picture at 100 %, panned off its corner, with its inverse as the before
  // picture; gives the source pixel the viewer's top-left corner shows.
  Point startComparing() {
    start(positionPicture(800, 600), 0);
    const PictureGuard before(positionPicture(800, 600, true));
    viewer->setBeforeImage(before.get());
    Fl::e_x = 200;
    Fl::e_y = 150;
    type('1');
    drag(200, 150, -40, 30);
    window->repaint();
    return sourceAt(0, 0);
  }

  // The viewer shows the position picture one to one, (dx, dy) source pixels off the screen's.
  std::string oneToOneMismatch(int dx, int dy, bool invert = false) const {
    return window->firstMismatch(0, 0, 790, 440, [=](int x, int y) {
      const Rgb c = positionColour(x + dx, y + dy);
      return invert ? inverted(c) : c;
    });
  }

private:
  char text_[2] = {};
};

TEST_F(ViewTest, FitWholeShowsEveryRowCentredBetweenBlackBars) {
  // A red band on the top 30 rows and a blue one on the bottom 30: both cut off at the start fit.
  Fl_RGB_Image* picture = positionPicture(800, 600);
  paintEdgeBands(picture, 30);
  const PictureGuard expected(rescale(picture, 586, 440, filterBox));
  start(picture, 0);
  EXPECT_EQ(describe(window->at(395, 0)), describe(viewerPixel(*viewer, 395, 0)));
  EXPECT_NE(window->at(395, 0).r, 255) << "the start fit cuts the top rows off";

  type('f');
  window->repaint();
  // 800 × 600 at 440 / 600 is 586.7 × 440, centred: 102 black columns on each side.
  EXPECT_NEAR(viewer->zoom(), 440.0 / 600.0, 1e-9);
  EXPECT_EQ(window->firstMismatch(0, 0, 790, 440,
                                  [&](int x, int y) {
                                    if (x < 102 || x >= 688) return black;
                                    return pixelOf(expected.get(), x - 102, y);
                                  }),
            "");
  EXPECT_EQ(describe(window->at(395, 0)), describe({255, 0, 0}));
  EXPECT_EQ(describe(window->at(395, 439)), describe({0, 0, 255}));
  EXPECT_EQ(describe(window->at(101, 220)), describe(black));
  EXPECT_EQ(describe(window->at(688, 220)), describe(black));
  EXPECT_NE(describe(window->at(102, 220)), describe(black));
  EXPECT_NE(describe(window->at(687, 220)), describe(black));

  // It stays the whole picture through a resize: 400 × 300 with 70 black rows above.
  viewer->resize(0, 0, 400, 440);
  window->repaint();
  EXPECT_EQ(viewer->zoom(), 0.5);
  EXPECT_EQ(describe(window->at(200, 69)), describe(black));
  EXPECT_EQ(describe(window->at(200, 70)), describe({255, 0, 0}));
  EXPECT_EQ(describe(window->at(200, 369)), describe({0, 0, 255}));
  EXPECT_EQ(describe(window->at(200, 370)), describe(black));
}

TEST_F(ViewTest, HundredPercentShowsSourcePixelsOneToOneAtThePointer) {
  struct Case {
    int x, y;
  };
  // The start fit of 800 × 600 by width is 0.9875 with 76 rows cut off above.
  for (const Case& c : {Case{300, 200}, Case{700, 400}, Case{20, 30}}) {
    start(positionPicture(800, 600), 0);
    const double u = c.x / (790.0 / 800.0);
    const double v = (c.y + 76) / (790.0 / 800.0);
    Fl::e_x = c.x;
    Fl::e_y = c.y;
    key(FL_KEYDOWN, '1');
    window->repaint();
    EXPECT_EQ(viewer->zoom(), 1.0);
    const Point under = sourceAt(c.x, c.y);
    EXPECT_NEAR(under.x, u, 1.0) << "pointer at " << c.x << ", " << c.y;
    EXPECT_NEAR(under.y, v, 1.0) << "pointer at " << c.x << ", " << c.y;
    EXPECT_EQ(oneToOneMismatch(under.x - c.x, under.y - c.y), "")
        << "pointer at " << c.x << ", " << c.y;
  }
}

TEST_F(ViewTest, WheelZoomKeepsThePixelUnderThePointerFixed) {
  start(rampPicture(), 0);  // 256 × 256 by width: 3.09 screen pixels per source pixel
  const int px = 400, py = 220;
  const Rgb first = window->at(px, py);
  double zoom = viewer->zoom();
  // In to 800 % (the fifth notch is held there), then back out to the start fit.
  for (int steps : {-1, -1, -1, -1, -1, 1, 1, 1, 1}) {
    wheel(px, py, steps);
    window->repaint();
    const double expected = std::min(8.0, zoom * std::pow(1.25, -steps));
    EXPECT_NEAR(viewer->zoom(), expected, 1e-9);
    zoom = viewer->zoom();
    EXPECT_TRUE(near(window->at(px, py), first, 1))
        << "at zoom " << zoom << " the pointer shows " << describe(window->at(px, py)) << ", first "
        << describe(first);
    // The ramp rises by one per source pixel: 80 screen pixels cover 80 / zoom of them.
    EXPECT_NEAR(window->at(px + 80, py).r - window->at(px, py).r, 80.0 / zoom, 1.5)
        << "at zoom " << zoom;
  }
}

TEST_F(ViewTest, TheZoomStaysBetweenTheWholePictureAndEightHundredPercent) {
  start(positionPicture(800, 600), 0);
  wheel(400, 220, 20);
  window->repaint();
  EXPECT_EQ(viewer->zoom(), 440.0 / 600.0);
  // The whole picture, 586 × 440, centred: 102 black columns on each side.
  EXPECT_EQ(describe(window->at(101, 220)), describe(black));
  EXPECT_NE(describe(window->at(102, 220)), describe(black));
  EXPECT_NE(describe(window->at(687, 220)), describe(black));
  EXPECT_EQ(describe(window->at(688, 220)), describe(black));

  start(rampPicture(), 0);
  wheel(400, 220, -40);
  window->repaint();
  EXPECT_EQ(viewer->zoom(), 8.0);
  EXPECT_NEAR(window->at(480, 220).r - window->at(400, 220).r, 10.0, 1.0);

  // A picture smaller than the viewer goes down to 100 %, and '1' reaches it.
  start(positionPicture(40, 30), 0);
  wheel(400, 220, 40);
  EXPECT_EQ(viewer->zoom(), 1.0);
  type('0');
  type('1');
  window->repaint();
  EXPECT_EQ(viewer->zoom(), 1.0);
  EXPECT_EQ(window->firstMismatch(0, 0, 790, 440,
                                  [](int x, int y) {
                                    return x >= 375 && x < 415 && y >= 205 && y < 235
                                               ? positionColour(x - 375, y - 205)
                                               : black;
                                  }),
            "");
}

TEST_F(ViewTest, DraggingPansAndStopsAtTheEdges) {
  start(positionPicture(800, 600), 0);
  // At the start fit the rows cut off above come into view, and no further.
  drag(400, 200, 0, 300);
  window->repaint();
  EXPECT_NEAR(viewer->zoom(), 790.0 / 800.0, 1e-6);
  EXPECT_EQ(describe(window->at(0, 0)), describe(positionColour(0, 0)));
  EXPECT_NE(describe(window->at(0, 439)), describe(black));

  Fl::e_x = 395;
  Fl::e_y = 220;
  type('1');
  window->repaint();
  const Point corner = sourceAt(0, 0);
  struct Case {
    int dx, dy;
    Point cornerSource;  // what the top-left screen pixel shows after the drag
  };
  const Case cases[] = {
      {-3, -20, {corner.x + 3, corner.y + 20}},  // the picture follows the pointer
      {5000, 5000, {0, 0}},                      // the top-left corner stops at the viewer's
      {-9000,
       -9000,
       {10, 160}},  // the bottom-right corner stops at the viewer's: 800 − 790, 600 − 440
      {7, -3, {3, 160}},
  };
  for (const Case& c : cases) {
    drag(395, 220, c.dx, c.dy);
    window->repaint();
    EXPECT_EQ(oneToOneMismatch(c.cornerSource.x, c.cornerSource.y), "")
        << "after a drag by " << c.dx << ", " << c.dy;
  }
}

TEST_F(ViewTest, ZeroAndANewPictureReturnToTheStartFit) {
  struct Case {
    const char* how;
    std::function<void()> back;
  };
  const Case cases[] = {
      {"0", [this] { type('0'); }},
      {"keypad 0", [this] { type(FL_KP + '0'); }},
      {"a new picture", [this] { show(distinctNeighbours(400, 300), 0); }},
  };
  const PictureGuard fitted(
      rescale(PictureGuard(distinctNeighbours(400, 300)).get(), 790, 592, filterBox));
  for (const Case& c : cases) {
    start(distinctNeighbours(400, 300), 0);
    wheel(100, 100, -3);
    drag(300, 300, -50, 40);
    type('f');
    wheel(600, 100, -2);
    c.back();
    window->repaint();
    ASSERT_NE(viewer->scaledImage(), nullptr) << c.how;
    ASSERT_EQ(viewer->scaledImage()->w(), 790) << c.how;
    ASSERT_EQ(viewer->scaledImage()->h(), 592) << c.how;
    EXPECT_EQ(std::memcmp(pixelsOf(viewer->scaledImage()), pixelsOf(fitted.get()), 790 * 592 * 3),
              0)
        << c.how;
    EXPECT_EQ(viewerMismatch(), "") << c.how;  // drawn at (0, −76) again
  }
}

// The rectangle the "before" label may cover: the top-right corner under the window's bar.
bool inLabelCorner(int x, int y) { return x >= 660 && y >= 50 && y < 100; }

TEST_F(ViewTest, BOrTheMiddleButtonShowsTheBeforePictureAtTheSameView) {
  struct Case {
    const char* how;
    std::function<void()> hold, release;
  };
  const Case cases[] = {
      {"B", [this] { key(FL_KEYDOWN, 'b'); }, [this] { key(FL_KEYUP, 'b'); }},
      {"middle button", [this] { mouse(FL_PUSH, FL_MIDDLE_MOUSE, 300, 300); },
       [this] { mouse(FL_RELEASE, FL_MIDDLE_MOUSE, 300, 300); }},
  };
  for (const Case& c : cases) {
    const Point corner = startComparing();
    ASSERT_EQ(oneToOneMismatch(corner.x, corner.y), "") << c.how;

    c.hold();
    Fl::flush();  // only what the event asked to repaint
    EXPECT_EQ(window->firstMismatch(0, 0, 790, 440,
                                    [&](int x, int y) {
                                      return inLabelCorner(x, y) ? window->at(x, y)
                                                                 : inverted(positionColour(
                                                                       x + corner.x, y + corner.y));
                                    }),
              "")
        << c.how;
    int labelPixels = 0;
    for (int y = 50; y < 100; ++y)
      for (int x = 660; x < 790; ++x)
        labelPixels +=
            !near(window->at(x, y), inverted(positionColour(x + corner.x, y + corner.y)), 0);
    EXPECT_GT(labelPixels, 200) << c.how << ": the label shows";
    // Repeated key presses (auto-repeat) and zooming keep the before picture in view.
    c.hold();
    wheel(200, 150, -1);
    window->repaint();
    EXPECT_NEAR(window->at(200, 150).r, inverted(positionColour(200 + corner.x, 150 + corner.y)).r,
                1)
        << c.how;

    c.release();
    wheel(200, 150, 1);
    Fl::flush();
    EXPECT_EQ(oneToOneMismatch(corner.x, corner.y), "")
        << c.how << ": released, the result without a label";
  }
}

TEST_F(ViewTest, TheBeforePictureFollowsTheStartFitAndGoesWhenCleared) {
  start(uniformPicture(300, 400, 40, 80, 120), 1);  // 330 × 440 at x = 230
  const PictureGuard before(uniformPicture(300, 400, 200, 150, 100));
  viewer->setBeforeImage(before.get());
  const auto expect = [this](const Rgb& colour, const char* what) {
    EXPECT_EQ(window->firstMismatch(0, 0, 790, 440,
                                    [&](int x, int y) {
                                      if (inLabelCorner(x, y)) return window->at(x, y);
                                      return x >= 230 && x < 560 ? colour : black;
                                    }),
              "")
        << what;
  };
  key(FL_KEYDOWN, 'b');
  window->repaint();
  expect({200, 150, 100}, "held");
  EXPECT_NE(describe(window->at(740, 70)), describe(black)) << "the label";
  key(FL_KEYUP, 'b');
  window->repaint();
  expect({40, 80, 120}, "released");
  EXPECT_EQ(describe(window->at(740, 70)), describe(black));

  // Losing the focus while B is down ends the comparison: the key's release goes elsewhere.
  key(FL_KEYDOWN, 'b');
  viewer->handle(FL_UNFOCUS);
  window->repaint();
  expect({40, 80, 120}, "unfocused");

  viewer->take_focus();
  viewer->setBeforeImage(nullptr);
  key(FL_KEYDOWN, 'b');
  window->repaint();
  expect({40, 80, 120}, "no before picture");
  EXPECT_EQ(describe(window->at(740, 70)), describe(black));
  key(FL_KEYUP, 'b');
}

// S splits at the divider: the before picture on its left, the shown one on its right, both
// at the same view and one to one at 100 %; B still shows the whole before picture, and the
// divider keeps its share of the width through a resize.
TEST_F(ViewTest, TheSplitShowsBeforeLeftAndTheResultRightOfTheDivider) {
  Point corner = startComparing();
  const auto expectSplitAt = [&](int column, const char* what) {
    EXPECT_EQ(viewer->splitColumn(), column) << what;
    // Rows 100 on: clear of the labels.
    EXPECT_EQ(window->firstMismatch(0, 100, 790, 340,
                                    [&](int x, int y) {
                                      if (std::abs(x - column) <= splitDividerWidth / 2)
                                        return window->at(x, y);
                                      const Rgb c = positionColour(x + corner.x, y + corner.y);
                                      return x < column ? inverted(c) : c;
                                    }),
              "")
        << what;
    EXPECT_EQ(describe(window->at(column, 200)), describe({221, 221, 221})) << what;
  };
  type('s');
  window->repaint();
  ASSERT_TRUE(viewer->splitShown());
  expectSplitAt(395, "split");

  // A press beyond the grab distance pans both sides instead; one within it moves the divider.
  drag(395 + 5, 300, 8, 0);
  window->repaint();
  EXPECT_EQ(viewer->splitColumn(), 395);
  // Read right of the divider, where the picture is not inverted.
  const Point right = sourceAt(600, 200);
  EXPECT_EQ(right.x - 600, corner.x - 8) << "panned by 8";
  EXPECT_EQ(right.y - 200, corner.y);
  corner = {right.x - 600, right.y - 200};
  expectSplitAt(395, "panned");
  drag(395 + 4, 300, -299, 0);
  window->repaint();
  expectSplitAt(100, "divider dragged");

  key(FL_KEYDOWN, 'b');
  window->repaint();
  EXPECT_EQ(window->firstMismatch(
                0, 100, 790, 340,
                [&](int x, int y) { return inverted(positionColour(x + corner.x, y + corner.y)); }),
            "")
      << "B shows the whole before picture";
  key(FL_KEYUP, 'b');

  viewer->resize(0, 0, 395, 440);
  window->repaint();
  EXPECT_EQ(viewer->splitColumn(), 50) << "the same share of the narrower width";
  viewer->resize(0, 0, 790, 440);

  // Dropping the before picture ends the split, and S without one does nothing.
  viewer->setBeforeImage(nullptr);
  EXPECT_FALSE(viewer->splitShown());
  type('s');
  EXPECT_FALSE(viewer->splitShown());
}

// With rows covered at the top, F fits the whole picture below them and follows a change of
// the cover; the start fit ignores it.
TEST_F(ViewTest, TheWholePictureFitsBelowTheCoveredRows) {
  start(positionPicture(800, 600), 0);
  viewer->setCoveredTop(50);
  const double startZoom = viewer->zoom();
  EXPECT_NEAR(startZoom, 790.0 / 800.0, 1e-6);
  type('f');
  window->repaint();
  EXPECT_NEAR(viewer->zoom(), 390.0 / 600.0, 1e-9);
  EXPECT_EQ(describe(window->at(395, 49)), describe(black));
  EXPECT_NE(describe(window->at(395, 50)), describe(black));
  EXPECT_NE(describe(window->at(395, 439)), describe(black));
  viewer->setCoveredTop(0);
  window->repaint();
  EXPECT_NEAR(viewer->zoom(), 440.0 / 600.0, 1e-9);
  EXPECT_NE(describe(window->at(395, 0)), describe(black));
  viewer->setCoveredTop(50);
  type('0');
  EXPECT_EQ(viewer->zoom(), startZoom);
}

class FieldTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    field = new Fl_Float_Input(100, 10, 120, 25);
    window->add(field);
    viewer->notifier(&recorder);
    start(positionPicture(800, 600), 0);
  }
  Fl_Float_Input* field = nullptr;  // owned by the window
};

TEST_F(FieldTest, KeysTypedInAFieldDoNothingToTheViewer) {
  field->take_focus();
  const Fl_RGB_Image* scaled = viewer->scaledImage();
  const double zoom = viewer->zoom();
  for (int code : {'1', '0', 'f', 'b', '1'}) type(code);
  EXPECT_STREQ(field->value(), "101");
  EXPECT_EQ(viewer->scaledImage(), scaled);
  EXPECT_EQ(viewer->zoom(), zoom);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(FieldTest, AClickOnTheViewerTakesTheFocusFromAField) {
  field->take_focus();
  ASSERT_EQ(Fl::focus(), field);
  mouse(FL_PUSH, FL_LEFT_MOUSE, 400, 300);
  mouse(FL_RELEASE, FL_LEFT_MOUSE, 400, 300);
  EXPECT_EQ(Fl::focus(), viewer);
  recorder.calls.clear();
  type('1');
  EXPECT_EQ(viewer->zoom(), 1.0);
  EXPECT_STREQ(field->value(), "");
  // The key still reaches the listener, for the window's own shortcuts.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"key 49 0 0 0"});
  // A click on the field takes it back.
  mouse(FL_PUSH, FL_LEFT_MOUSE, 150, 20);
  mouse(FL_RELEASE, FL_LEFT_MOUSE, 150, 20);
  EXPECT_EQ(Fl::focus(), field);
}

// --- histogram in the viewer ----------------------------------------------------------

TEST_F(ViewerTest, BarsShowWhenHiddenBinsHoldMostPixels) {
  // Red falls and blue rises across the columns; green is 0 everywhere, so bin 0 is the
  // fullest by far, and bins 0 and 255 lie under the frame's borders.
  Fl_RGB_Image* gradient = newPicture(256, 200, 3);
  unsigned char* out = mutablePixelsOf(gradient);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 256; ++x, out += 3) {
      out[0] = static_cast<unsigned char>(255 - x);
      out[1] = 0;
      out[2] = static_cast<unsigned char>(x);
    }
  show(gradient, 0);
  viewer->buildHistogram();
  window->repaint();
  // Every drawn column holds one full-height red and one blue bar: magenta over the picture.
  int magenta = 0;
  for (int x = 1; x < 255; ++x)
    for (int y = 340 + 5; y < 340 + 45; ++y)
      magenta += window->at(x, y).r > 150 && window->at(x, y).b > 150;
  EXPECT_EQ(magenta, 254 * 40);
}

// --- histogram overlay ----------------------------------------------------------------

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Rgba& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

Rgba overlayAt(const Fl_RGB_Image* overlay, int x, int y) {
  const unsigned char* p = pixelsOf(overlay) + (static_cast<size_t>(y) * 256 + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

const Rgba clear{0, 0, 0, 32};
const Rgba frame{0x9F, 0x9F, 0x9F, 175};

// The middle line blended over an overlay pixel of the given colour.
Rgba middleLineOver(int r, int g, int b) {
  PictureGuard pixel(
      makeImage(1, 1, 4, (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | 175));
  drawLine(pixel.get(), 0, 0, 0, 0, 0x9F2F9F9F);
  return overlayAt(pixel.get(), 0, 0);
}

// The overlay written out step by step, walking every count of every bar, as the
// reference the built overlay must match byte for byte.
std::vector<unsigned char> referenceOverlay(const Fl_RGB_Image* picture) {
  uint32_t counts[3][256] = {};
  const int64_t n = static_cast<int64_t>(picture->w()) * picture->h();
  for (int64_t i = 1; i < n; ++i)
    for (int c = 0; c < 3; ++c) ++counts[c][pixelsOf(picture)[i * picture->d() + c]];
  // Columns 0 and 255 are the frame's borders: their bins are neither drawn nor measured.
  uint32_t fullest = 0;
  for (auto& channel : counts)
    for (int b = 1; b < 255; ++b) fullest = std::max(fullest, channel[b]);
  PictureGuard overlay(makeImage(256, 100, 4, 0x000000AF));
  unsigned char* out = mutablePixelsOf(overlay.get());
  const float rowsPerCount = 100.0f / static_cast<float>(fullest);
  for (int b = 1; b < 255; ++b)
    for (int c = 0; c < 3; ++c)
      for (uint32_t k = fullest - counts[c][b]; k < fullest; ++k)
        out[(std::min(static_cast<int>(static_cast<float>(k) * rowsPerCount), 99) * 256 + b) * 4 +
            c] = 255;
  drawLine(overlay.get(), 0, 0, 255, 0, 0x9F9F9FFF);
  drawLine(overlay.get(), 255, 0, 255, 100, 0x9F9F9FFF);
  drawLine(overlay.get(), 0, 99, 255, 99, 0x9F9F9FFF);
  drawLine(overlay.get(), 0, 0, 0, 99, 0x9F9F9FFF);
  drawLine(overlay.get(), 1, 50, 254, 50, 0x9F2F9F9F);
  for (int i = 0; i < 256 * 100; ++i)
    if ((out[i * 4] + out[i * 4 + 1] + out[i * 4 + 2]) / 3 == 0) out[i * 4 + 3] = 32;
  return std::vector<unsigned char>(out, out + 256 * 100 * 4);
}

// Frame, middle line and background, with the bar columns' colours under them given.
void expectPlainColumns(const Fl_RGB_Image* overlay, const std::vector<int>& skip) {
  for (int x = 0; x < 256; ++x) {
    if (std::find(skip.begin(), skip.end(), x) != skip.end()) continue;
    const bool border = x == 0 || x == 255;
    for (int y = 0; y < 100; ++y) {
      const Rgba want = border || y == 0 || y == 99 ? frame
                        : y == 50                   ? middleLineOver(0, 0, 0)
                                                    : clear;
      ASSERT_EQ(overlayAt(overlay, x, y), want) << "at (" << x << ", " << y << ")";
    }
  }
}

void expectBarColumn(const Fl_RGB_Image* overlay, int x, const Rgba& bar) {
  for (int y = 0; y < 100; ++y) {
    const Rgba want = y == 0 || y == 99 ? frame
                      : y == 50         ? middleLineOver(bar.r, bar.g, bar.b)
                                        : bar;
    ASSERT_EQ(overlayAt(overlay, x, y), want) << "at (" << x << ", " << y << ")";
  }
}

TEST(HistogramOverlay, OnePixelGivesOnlyTheFrameAndTheMiddleLine) {
  const PictureGuard picture(uniformPicture(1, 1, 200, 100, 50));
  const PictureGuard overlay(histogramOverlay(picture.get()));
  ASSERT_NE(overlay.get(), nullptr);
  EXPECT_EQ(overlay.get()->w(), 256);
  EXPECT_EQ(overlay.get()->h(), 100);
  EXPECT_EQ(overlay.get()->d(), 4);
  expectPlainColumns(overlay.get(), {});
  EXPECT_NE(middleLineOver(0, 0, 0), clear);
}

TEST(HistogramOverlay, AUniformPictureGivesThreeFullHeightBars) {
  const PictureGuard picture(uniformPicture(20, 20, 200, 100, 50));
  const PictureGuard overlay(histogramOverlay(picture.get()));
  ASSERT_NE(overlay.get(), nullptr);
  expectBarColumn(overlay.get(), 200, {255, 0, 0, 175});
  expectBarColumn(overlay.get(), 100, {0, 255, 0, 175});
  expectBarColumn(overlay.get(), 50, {0, 0, 255, 175});
  expectPlainColumns(overlay.get(), {200, 100, 50});
}

TEST(HistogramOverlay, AGreyPictureGivesOneWhiteColumn) {
  const PictureGuard picture(uniformPicture(30, 10, 77, 77, 77));
  const PictureGuard overlay(histogramOverlay(picture.get()));
  ASSERT_NE(overlay.get(), nullptr);
  expectBarColumn(overlay.get(), 77, {255, 255, 255, 175});
  expectPlainColumns(overlay.get(), {77});
}

TEST(HistogramOverlay, MatchesTheStepByStepReference) {
  // A uniform share of the bytes (grey 90) makes the fullest bin far taller than the
  // overlay. 11 220 384 counts is the first fullest bin whose top count maps to row 100
  // in single precision; 4097 × 4097 passes 2^24 counts, past which not every count is a float.
  // A share of 0 or 255 fills the bins hidden under the frame, which must not set the scale.
  struct Case {
    unsigned width, height, depth;
    double uniformShare;
    int uniformByte;
  };
  for (const Case& c :
       {Case{64, 48, 3, 0.0, 90}, Case{9, 7, 4, 0.0, 90}, Case{300, 200, 3, 0.0, 90},
        Case{300, 200, 4, 0.5, 90}, Case{5, 2244077, 3, 1.0, 90}, Case{4097, 4097, 3, 0.5, 90},
        Case{300, 200, 3, 0.9, 0}, Case{300, 200, 4, 0.9, 255}}) {
    PictureGuard picture(distinctNeighbours(c.width, c.height, c.depth));
    const size_t bytes = static_cast<size_t>(c.width) * c.height * c.depth;
    std::memset(mutablePixelsOf(picture.get()), c.uniformByte,
                static_cast<size_t>(static_cast<double>(bytes) * c.uniformShare));
    const PictureGuard overlay(histogramOverlay(picture.get()));
    ASSERT_NE(overlay.get(), nullptr);
    const std::vector<unsigned char> reference = referenceOverlay(picture.get());
    EXPECT_EQ(std::memcmp(pixelsOf(overlay.get()), reference.data(), reference.size()), 0)
        << c.width << " × " << c.height << " × " << c.depth;
  }
}

TEST(HistogramOverlay, TheSameBytesWhateverTheNumberOfThreads) {
  const PictureGuard picture(distinctNeighbours(333, 211));
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const PictureGuard alone(histogramOverlay(picture.get()));
  omp_set_num_threads(5);
  const PictureGuard shared(histogramOverlay(picture.get()));
  omp_set_num_threads(threads);
  ASSERT_NE(alone.get(), nullptr);
  ASSERT_NE(shared.get(), nullptr);
  EXPECT_EQ(std::memcmp(pixelsOf(alone.get()), pixelsOf(shared.get()), 256 * 100 * 4), 0);
}

TEST(HistogramOverlay, PicturesWithoutColourPixelsGiveNone) {
  unsigned char bytes[8] = {};
  Fl_RGB_Image grey(bytes, 2, 2, 1);
  Fl_RGB_Image greyAlpha(bytes, 2, 2, 2);
  Fl_RGB_Image noBuffer(nullptr, 2, 2, 3);
  Fl_RGB_Image noPixels(bytes, 0, 0, 3);
  EXPECT_EQ(histogramOverlay(nullptr), nullptr);
  for (const Fl_RGB_Image* picture : {&grey, &greyAlpha, &noBuffer, &noPixels}) {
    EXPECT_FALSE(hasColourPixels(picture));
    EXPECT_EQ(histogramOverlay(picture), nullptr);
  }
}

// --- clipping warning -----------------------------------------------------------------

TEST(ClippingWarning, FullChannelsGoRedEmptyPixelsBlueAndTheRestAndAlphaStay) {
  struct Case {
    int depth;
    std::vector<unsigned char> in;   // one pixel
    std::vector<unsigned char> out;  // its warned pixel
  };
  const Case cases[] = {
      {3, {255, 10, 20}, {255, 0, 0}},
      {3, {10, 10, 255}, {255, 0, 0}},
      {3, {255, 255, 255}, {255, 0, 0}},
      {3, {0, 0, 0}, {0, 0, 255}},
      {3, {0, 0, 1}, {0, 0, 1}},
      {3, {254, 1, 128}, {254, 1, 128}},
      {4, {255, 0, 0, 77}, {255, 0, 0, 77}},
      {4, {0, 0, 0, 9}, {0, 0, 255, 9}},
      {4, {30, 40, 50, 60}, {30, 40, 50, 60}},
      // Grey pictures come out in colour, as red and blue need three channels.
      {1, {255}, {255, 0, 0}},
      {1, {0}, {0, 0, 255}},
      {1, {99}, {99, 99, 99}},
      {2, {255, 200}, {255, 0, 0, 200}},
      {2, {42, 200}, {42, 42, 42, 200}},
  };
  for (const Case& c : cases) {
    // The pixel once among neighbours that are never clipped, so a shifted write shows.
    const PictureGuard picture(newPicture(3, 1, static_cast<unsigned>(c.depth)));
    ASSERT_NE(picture.get(), nullptr);
    std::memset(mutablePixelsOf(picture.get()), 0x80, static_cast<size_t>(3 * c.depth));
    std::copy(c.in.begin(), c.in.end(), mutablePixelsOf(picture.get()) + c.depth);
    const PictureGuard warned(clippingWarning(picture.get()));
    ASSERT_NE(warned.get(), nullptr);
    const int depth = static_cast<int>(c.out.size());
    ASSERT_EQ(warned->d(), depth) << "depth " << c.depth;
    ASSERT_EQ(warned->w(), 3);
    const unsigned char* p = pixelsOf(warned.get());
    EXPECT_EQ(std::vector<unsigned char>(p + depth, p + 2 * depth), c.out)
        << "depth " << c.depth << ", first byte " << int(c.in[0]);
    EXPECT_EQ(int(p[0]), 0x80);
    EXPECT_EQ(int(p[2 * depth]), 0x80);
  }
  EXPECT_EQ(clippingWarning(nullptr), nullptr);
}

// --- image button ---------------------------------------------------------------------

class ButtonTest : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_unique<ProbeWindow>(100, 100);
    window->box(FL_FLAT_BOX);
    window->color(fl_rgb_color(background.r, background.g, background.b));
    button = new Fl_Image_Button(35, 35, 30, 30, "Load");
    button->callback([](Fl_Widget*, void* count) { ++*static_cast<int*>(count); }, &clicks);
    window->open();
  }

  // The window around and under the button shows the picture at the offset, else the background.
  std::string lookMismatch(const Fl_RGB_Image* look, int offset) const {
    return window->firstMismatch(25, 25, 50, 50, [look, offset](int x, int y) {
      const int px = x - 35 - offset;
      const int py = y - 35 - offset;
      const bool onButton = x >= 35 && x < 65 && y >= 35 && y < 65;
      if (!look || !onButton || px < 0 || py < 0 || px >= look->w() || py >= look->h())
        return background;
      return pixelOf(look, px, py);
    });
  }

  // A left-button event at the button's centre; the answer is the toolkit button's.
  void sendAtCentre(int event) {
    Fl::e_x = 50;
    Fl::e_y = 50;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    EXPECT_EQ(button->handle(event), 1);
  }

  void pressAt(int event) {
    sendAtCentre(event);
    window->repaint();
  }

  static constexpr Rgb background{0x20, 0x40, 0x60};
  std::unique_ptr<ProbeWindow> window;
  Fl_Image_Button* button = nullptr;  // owned by the window
  int clicks = 0;
};

TEST_F(ButtonTest, ThePictureIsCentredAndClipped) {
  struct Case {
    unsigned side;
    int offset;
  };
  // (30 − 31) / 2 truncates to 0: the 31st row and column are cut off.
  for (const Case& c : {Case{30, 0}, Case{31, 0}, Case{20, 5}}) {
    const PictureGuard picture(distinctNeighbours(c.side, c.side));
    button->setImage(picture.get());
    window->repaint();
    EXPECT_EQ(lookMismatch(picture.get(), c.offset), "") << c.side << " × " << c.side;
  }
}

TEST_F(ButtonTest, PressReleaseDeactivateAndActivateSwitchTheLook) {
  Fl_RGB_Image* given = uniformPicture(30, 30, 200, 100, 10);
  button->setImage(given);
  releaseImage(given);  // the button keeps its own copy
  const PictureGuard shown(uniformPicture(30, 30, 200, 100, 10));
  const PictureGuard pressed(uniformPicture(30, 30, 140, 70, 7));  // about 70 %
  const PictureGuard inactive(uniformPicture(30, 30, 98, 49, 5));  // 70 % again, rounded each time
  window->repaint();
  EXPECT_EQ(lookMismatch(shown.get(), 0), "");

  pressAt(FL_PUSH);
  EXPECT_EQ(lookMismatch(pressed.get(), 0), "") << "pressed";
  pressAt(FL_RELEASE);
  EXPECT_EQ(lookMismatch(shown.get(), 0), "") << "released";
  EXPECT_EQ(clicks, 1);

  pressAt(FL_PUSH);
  button->deactivate();
  window->repaint();
  EXPECT_EQ(lookMismatch(inactive.get(), 0), "") << "deactivated while pressed";
  button->activate();
  window->repaint();
  EXPECT_EQ(lookMismatch(shown.get(), 0), "") << "activated";
}

TEST_F(ButtonTest, ATranslucentLookIsRepaintedOverTheBackgroundNotOverTheLastLook) {
  // Half-transparent red: each darker look is also more transparent, so drawing it over
  // the previous look instead of the background would leave a different colour.
  const PictureGuard picture(makeImage(30, 30, 4, 0xFF000080));
  button->setImage(picture.get());
  window->repaint();
  const auto over = [](int red, int alpha) {
    return describe({blend(red, alpha, background.r), blend(0, alpha, background.g),
                     blend(0, alpha, background.b)});
  };
  EXPECT_EQ(describe(window->at(50, 50)), over(255, 128));
  for (int round = 0; round < 2; ++round) {
    sendAtCentre(FL_PUSH);
    Fl::flush();  // only what the button's events asked to repaint
    EXPECT_EQ(describe(window->at(50, 50)), over(179, 90)) << "pressed, round " << round;
    sendAtCentre(FL_RELEASE);
    Fl::flush();
    EXPECT_EQ(describe(window->at(50, 50)), over(255, 128)) << "released, round " << round;
  }
}

TEST_F(ButtonTest, SetImageReplacesTheLooksAndNullOrANonRgbPictureBlanksTheButton) {
  const PictureGuard first(distinctNeighbours(30, 30));
  const PictureGuard second(uniformPicture(24, 24, 1, 2, 3));
  button->setImage(first.get());
  button->setImage(second.get());
  window->repaint();
  EXPECT_EQ(lookMismatch(second.get(), 3), "");

  static const char* const xpm[] = {"2 2 1 1", "a c #FF0000", "aa", "aa"};
  Fl_Pixmap pixmap(xpm);
  for (Fl_Image* blank : {static_cast<Fl_Image*>(nullptr), static_cast<Fl_Image*>(&pixmap)}) {
    button->setImage(second.get());
    button->setImage(blank);
    window->repaint();
    EXPECT_EQ(lookMismatch(nullptr, 0), "");
    pressAt(FL_PUSH);  // no look to switch to: stays blank
    EXPECT_EQ(lookMismatch(nullptr, 0), "");
    pressAt(FL_RELEASE);
  }
}

// --- on screen ------------------------------------------------------------------------

bool canTakeScreenshots() { return std::system("command -v import >/dev/null 2>&1") == 0; }

// Takes a screenshot of the X screen and returns where it differs from the window's last
// read-back paint, or "". With BRIVANE_SCREENSHOT naming a folder the shot is kept there.
std::string screenMismatch(const ProbeWindow& window, const std::string& name) {
  XSync(fl_display, False);
  const std::string shot = ::testing::TempDir() + name + ".png";
  if (std::system(("import -window root '" + shot + "'").c_str()) != 0) return "import failed";
  std::printf("screenshot: %s\n", shot.c_str());
  if (const char* keep = std::getenv("BRIVANE_SCREENSHOT"))
    if (std::system(("cp '" + shot + "' '" + keep + "'").c_str()) != 0)
      return "could not keep " + shot;
  Fl_PNG_Image screen(shot.c_str());
  const int left = window.x_root();
  const int top = window.y_root();
  if (screen.w() < left + window.w() || screen.h() < top + window.h())
    return "the screenshot is too small";
  const int depth = screen.d();
  return window.firstMismatch(0, 0, window.w(), window.h(), [&](int x, int y) {
    const unsigned char* p =
        pixelsOf(&screen) + (static_cast<size_t>(y + top) * screen.w() + x + left) * depth;
    return Rgb{p[0], p[1], p[2]};
  });
}

TEST_F(ViewerTest, AScreenshotOfAPhotoWithItsHistogramShowsWhatWasDrawn) {
  if (!canTakeScreenshots()) GTEST_SKIP() << "ImageMagick's import is missing";
  Fl_JPEG_Image photo(BRIVANE_TEST_DATA "/widgets/aitzgorri.jpg");
  ASSERT_EQ(photo.w(), 400);
  ASSERT_EQ(photo.h(), 266);
  viewer->setImage(&photo, photo.w() < photo.h() ? 1 : 0);
  viewer->buildHistogram();
  ASSERT_NE(viewer->scaledImage(), nullptr);
  EXPECT_EQ(viewer->scaledImage()->w(), 790);
  EXPECT_EQ(viewer->scaledImage()->h(), 525);
  window->repaint();
  EXPECT_EQ(screenMismatch(*window, "widgets_viewer_screenshot"), "");
}

TEST_F(ViewTest, ScreenshotsOfTheViewsShowWhatWasDrawn) {
  if (!canTakeScreenshots()) GTEST_SKIP() << "ImageMagick's import is missing";
  Fl_JPEG_Image photo(BRIVANE_TEST_DATA "/widgets/aitzgorri.jpg");
  ASSERT_EQ(photo.w(), 400);
  // A stronger contrast stands in for a processing result.
  unsigned char contrast[256];
  for (int i = 0; i < 256; ++i)
    contrast[i] = static_cast<unsigned char>(std::clamp((i - 128) * 17 / 10 + 128, 0, 255));
  Fl_RGB_Image* result = applyTable(&photo, contrast);
  ASSERT_NE(result, nullptr);
  start(result, 0);
  viewer->setBeforeImage(&photo);
  viewer->buildHistogram();
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"widgets_view_whole", [this] { type('f'); }},
      {"widgets_view_zoomed", [this] { wheel(560, 230, -8); }},
      {"widgets_view_before", [this] { key(FL_KEYDOWN, 'b'); }},
      {"widgets_view_after", [this] { key(FL_KEYUP, 'b'); }},
  };
  for (const Case& c : cases) {
    c.act();
    window->repaint();
    EXPECT_EQ(screenMismatch(*window, c.name), "") << c.name;
  }
}

// --- the live preview's view-sized copy -----------------------------------------------

TEST_F(ViewTest, APreviewShowsForItsViewOnlyAndAReplacedPictureKeepsTheView) {
  start(positionPicture(800, 600), 0);
  type('1');
  window->repaint();
  ASSERT_EQ(viewer->zoom(), 1.0);
  const ViewFrame hundred = viewer->frame();
  const Point at = positionOf(window->at(400, 220));
  Fl_RGB_Image* negative = positionPicture(800, 600, true);
  int x = 0, y = 0;
  Fl_RGB_Image* preview = resampleForView(negative, hundred, x, y);
  ASSERT_NE(preview, nullptr);
  viewer->showPreview(preview, hundred, x, y);
  EXPECT_EQ(viewer->scaledImage(), preview);
  window->repaint();
  EXPECT_EQ(oneToOneMismatch(at.x - 400, at.y - 220, true), "") << "the preview is painted";

  // Made for a view that has moved on: dropped, the view's own copy stays.
  wheel(400, 220, -1);
  Fl_RGB_Image* stale = resampleForView(negative, hundred, x, y);
  viewer->showPreview(stale, hundred, x, y);
  EXPECT_NE(viewer->scaledImage(), stale);

  const double zoom = viewer->zoom();
  const ViewFrame zoomed = viewer->frame();
  viewer->replaceImage(negative, 0);
  EXPECT_EQ(viewer->zoom(), zoom) << "a picture of the same size keeps the view";
  EXPECT_TRUE(viewer->frame() == zoomed);
  Fl_RGB_Image* other = positionPicture(400, 300);
  viewer->replaceImage(other, 0);
  EXPECT_FLOAT_EQ(static_cast<float>(viewer->zoom()), 790.0f / 400.0f)
      << "another size starts at the start fit";
  releaseImage(other);
  releaseImage(negative);
}

// --- the parameter field ----------------------------------------------------------------

TEST(ParameterField, ReportsItsStepsAndEveryEditAndMarksItselfInvalid) {
  ProbeWindow window(200, 60);
  Fl_ParameterField* field = new Fl_ParameterField(10, 10, 80, 25);
  Fl_ParameterField* other = new Fl_ParameterField(100, 10, 80, 25);
  field->color(0x33333300);
  field->value("1.00");
  window.open();
  std::vector<int> reports;
  field->reportTo([](Fl_ParameterField*, int steps,
                     void* data) { static_cast<std::vector<int>*>(data)->push_back(steps); },
                  &reports);
  char text[2] = {};
  auto key = [&](int keysym, int state) {
    text[0] = keysym < 128 ? static_cast<char>(keysym) : 0;
    Fl::focus(field);
    Fl::e_keysym = keysym;
    Fl::e_state = state;
    Fl::e_text = text;
    Fl::e_length = text[0] ? 1 : 0;
    Fl::handle(FL_KEYBOARD, &window);
  };
  auto wheel = [&](Fl_Widget* over, int dy, int state) {
    Fl::e_x = over->x() + 5;
    Fl::e_y = over->y() + 5;
    Fl::e_state = state;
    Fl::handle(FL_MOVE, &window);
    Fl::e_dx = 0;
    Fl::e_dy = dy;
    Fl::handle(FL_MOUSEWHEEL, &window);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<int> reported;
  };
  const Case cases[] = {
      {"Up", [&] { key(FL_Up, 0); }, {1}},
      {"Down", [&] { key(FL_Down, 0); }, {-1}},
      {"Shift+Up", [&] { key(FL_Up, FL_SHIFT); }, {10}},
      {"Shift+Down", [&] { key(FL_Down, FL_SHIFT); }, {-10}},
      {"Ctrl+Up", [&] { key(FL_Up, FL_CTRL); }, {}},
      {"wheel away", [&] { wheel(field, -1, 0); }, {1}},
      {"wheel near, Shift", [&] { wheel(field, 2, FL_SHIFT); }, {-10}},
      {"wheel over the other field", [&] { wheel(other, -1, 0); }, {}},
      {"a digit",
       [&] {
         field->position(field->size());
         key('5', 0);
       },
       {0}},
      {"a letter the field refuses", [&] { key('x', 0); }, {}},
  };
  for (const Case& c : cases) {
    reports.clear();
    c.act();
    EXPECT_EQ(reports, c.reported) << c.what;
  }
  EXPECT_STREQ(field->value(), "1.005") << "steps are the listener's to make";
  field->deactivate();
  reports.clear();
  key(FL_Up, 0);
  wheel(field, -1, 0);
  EXPECT_TRUE(reports.empty()) << "an inactive field steps nothing";

  field->markInvalid(true);
  EXPECT_EQ(field->color(), fieldErrorColour);
  field->markInvalid(true);
  field->markInvalid(false);
  EXPECT_EQ(field->color(), 0x33333300u);
  field->showValue(2.5f);
  EXPECT_STREQ(field->value(), "2.50");
  field->showValue(1e30f);
  EXPECT_STREQ(field->value(), "1e+30") << "two decimals would not fit";
}

}  // namespace
