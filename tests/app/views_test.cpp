// The viewer's keys in the window: B's photo before the operator, S's split and its divider,
// W's clipping marks, H's histogram kept across runs and F's whole-picture fit.
#include "tests/app/road_fixtures.h"
#include "app/intake.h"
#include "imaging/rescale.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace roadfixtures;

// B held on the viewer shows the photo as it was at the same view; released, the result.
// Turning keeps the two together.
TEST_F(RoadTest, BShowsThePhotoBeforeTheOperatorAndReleasingShowsTheResult) {
  openWindow();
  loadPattern(800, 600);
  Fl_Window* window = w->window;
  const int x = w->viewer->x() + 200,
            y = w->viewer->y() + 150;  // clear of bar, label and histogram
  auto shown = [&] { return shownPixels(window, x, y, 300, 150); };
  auto holdB = [&](bool down) {
    Fl::focus(w->viewer);
    Fl::e_keysym = 'b';
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>(down ? "b" : "");
    Fl::e_length = down ? 1 : 0;
    w->viewer->handle(down ? FL_KEYDOWN : FL_KEYUP);
  };
  for (int turns = 0; turns < 2; ++turns) {
    SCOPED_TRACE(turns);
    if (turns) {
      pressKey(FL_Right, FL_CTRL);
      waitForJobs();
    }
    setFields(modeLogMapping, {"2.2", "1.0"});
    releaseImage(w->resultPicture);
    w->viewer->setImage(w->sourcePicture, fitModeFor(w->sourcePicture));
    w->viewer->setBeforeImage(nullptr);
    window->redraw();
    const auto photo = shown();
    apply();
    const auto result = shown();
    ASSERT_NE(result, photo);
    holdB(true);
    EXPECT_EQ(shown(), photo);
    holdB(false);
    EXPECT_EQ(shown(), result);
  }
}

// A key pressed (and, unless held, released) on the viewer, which holds the keyboard after a
// click on the picture.
void keyOnViewer(WMain* m, int key, bool held = false) {
  static char text[2];
  text[0] = static_cast<char>(key);
  Fl::focus(m->viewer);
  Fl::e_keysym = key;
  Fl::e_state = 0;
  Fl::e_text = text;
  Fl::e_length = 1;
  Fl::handle(FL_KEYBOARD, m->window);
  if (held) return;
  Fl::handle(FL_KEYUP, m->window);
}

void leftMouse(WMain* m, int event, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = m->window->x() + x;
  Fl::e_y_root = m->window->y() + y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = event == FL_RELEASE ? 0 : FL_BUTTON1;
  Fl::handle(event, m->window);
}

void leftDrag(WMain* m, int fromX, int fromY, int toX, int toY) {
  leftMouse(m, FL_PUSH, fromX, fromY);
  leftMouse(m, FL_DRAG, (fromX + toX) / 2, (fromY + toY) / 2);
  leftMouse(m, FL_DRAG, toX, toY);
  leftMouse(m, FL_RELEASE, toX, toY);
}

using Rows = std::vector<unsigned char>;

// The first pixel of rows `width` wide where `got` is not `want(x, y)`, or "".
std::string firstDifference(const Rows& got, int width,
                            const std::function<const unsigned char*(int, int)>& want) {
  const int height = static_cast<int>(got.size() / 3 / width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &got[(static_cast<size_t>(y) * width + x) * 3];
      const unsigned char* q = want(x, y);
      if (q && std::memcmp(p, q, 3) != 0)
        return "at (" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(p[0]) +
               " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + ", expected " +
               std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]);
    }
  return "";
}

// The pixel (x, y) of rows `width` wide.
const unsigned char* rowPixel(const Rows& rows, int width, int x, int y) {
  return &rows[(static_cast<size_t>(y) * width + x) * 3];
}

// S shows the photo (as B shows it) left of the divider and the result right of it at the
// view there is; pans, zooms and the divider's drag keep it so.
TEST_F(RoadTest, SSplitsThePhotoAndTheResultAtOneViewAndTheDividerDrags) {
  openWindow();
  loadPattern(800, 600);
  setFields(modeLogMapping, {"2.2", "1.0"});
  apply();
  // Below the bar and the labels, above the histogram.
  const int top = 90, rows = 250, width = 790;
  auto shown = [&] { return shownPixels(w->window, 0, top, width, rows); };
  auto expectSplit = [&](const char* view) {
    SCOPED_TRACE(view);
    const Rows split = shown();
    const int column = w->viewer->splitColumn();
    ASSERT_TRUE(w->viewer->splitShown());
    keyOnViewer(w, 's');
    ASSERT_FALSE(w->viewer->splitShown());
    const Rows result = shown();
    keyOnViewer(w, 'b', true);
    const Rows photo = shown();
    keyOnViewer(w, 'b');
    keyOnViewer(w, 's');
    ASSERT_NE(photo, result);
    EXPECT_EQ(shown(), split);
    EXPECT_EQ(firstDifference(split, width,
                              [&](int x, int y) -> const unsigned char* {
                                if (std::abs(x - column) <= splitDividerWidth / 2) return nullptr;
                                return rowPixel(x < column ? photo : result, width, x, y);
                              }),
              "");
    // The divider shows, in its own colour, whatever lies beneath.
    EXPECT_NE(firstDifference(split, width,
                              [&](int x, int y) -> const unsigned char* {
                                return x == column ? rowPixel(result, width, x, y) : nullptr;
                              }),
              "");
  };
  const Rows result = shown();
  keyOnViewer(w, 's');
  EXPECT_EQ(w->viewer->splitColumn(), 395);
  expectSplit("start fit, divider in the middle");

  // Grabbed near its column the divider follows the pointer, and the picture stays.
  leftDrag(w, 397, 200, 200, 260);
  EXPECT_EQ(w->viewer->splitColumn(), 200);
  expectSplit("divider dragged");

  // Anywhere else a drag pans both halves together, as zoom does.
  Fl::e_x = 600;
  Fl::e_y = 250;
  keyOnViewer(w, '1');
  leftDrag(w, 600, 250, 540, 200);
  EXPECT_EQ(w->viewer->splitColumn(), 200);
  expectSplit("100 %, panned");

  // Past the edges the divider stops at them; S again gives back the result alone.
  leftDrag(w, 200, 200, -40, 200);
  EXPECT_EQ(w->viewer->splitColumn(), 0);
  leftDrag(w, 1, 200, 2000, 200);
  EXPECT_EQ(w->viewer->splitColumn(), 790);
  keyOnViewer(w, '0');
  keyOnViewer(w, 's');
  EXPECT_EQ(shown(), result);

  // Without a result there is nothing to compare: S changes nothing, and a new photo ends
  // the split.
  keyOnViewer(w, 's');
  loadPattern(640, 480);
  EXPECT_FALSE(w->viewer->splitShown());
  const Rows photo = shown();
  keyOnViewer(w, 's');
  EXPECT_FALSE(w->viewer->splitShown());
  EXPECT_EQ(shown(), photo);
}

// A photo whose result clips: a white block turns red under W, a black one blue.
Fl_RGB_Image* photoWithClippedBlocks() {
  Fl_RGB_Image* picture = patternPicture(800, 600);
  unsigned char* p = mutablePixelsOf(picture);
  for (int y = 100; y < 400; ++y)
    for (int x = 100; x < 300; ++x) {
      std::memset(p + (y * 800 + x) * 3, y < 250 ? 255 : 0, 3);
      std::memset(p + (y * 800 + x + 400) * 3, y < 250 ? 0 : 255, 3);
    }
  return picture;
}

// H and W change only the view and toggle back to the same pixels; W paints red where a
// shown pixel has a channel at 255 and blue where all are 0, and the result, a saved file
// and a copy stay the picture itself.
TEST_F(RoadTest, HAndWToggleTheViewOnlyAndWMarksTheClippedPixels) {
  openWindow();
  w->acceptPicture(photoWithClippedBlocks(), path("blocks.png"));
  waitForJobs();
  setFields(modeLogMapping, {"2.2", "1.0"});
  apply();
  const Rows resultBytes = bytesOf(w->resultPicture);
  const int width = 790;
  // Under the bar, down to the histogram's top.
  auto shown = [&] { return shownPixels(w->window, 0, 50, width, 290); };
  const Rows plain = shown();

  keyOnViewer(w, 'w');
  EXPECT_TRUE(w->viewer->clippingShown());
  const Rows warned = shown();
  static const unsigned char red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  int reds = 0, blues = 0;
  EXPECT_EQ(firstDifference(warned, width,
                            [&](int x, int y) -> const unsigned char* {
                              const unsigned char* p = rowPixel(plain, width, x, y);
                              if (p[0] == 255 || p[1] == 255 || p[2] == 255) return ++reds, red;
                              if (p[0] == 0 && p[1] == 0 && p[2] == 0) return ++blues, blue;
                              return p;
                            }),
            "");
  EXPECT_GT(reds, 20000);
  EXPECT_GT(blues, 20000);
  // The white block's middle on screen, and the black one's.
  EXPECT_EQ(std::memcmp(rowPixel(warned, width, 197, 120), red, 3), 0);
  EXPECT_EQ(std::memcmp(rowPixel(warned, width, 197, 250), blue, 3), 0);

  // The result stays as the operator made it, and so do its file and its copy.
  EXPECT_EQ(bytesOf(w->resultPicture), resultBytes);
  setFileDialog([&](const FileDialogRequest&, std::string& picked) {
    picked = path("warned.png");
    return 0;
  });
  w->saveButton->do_callback();
  waitForJobs();
  const PictureGuard saved(readPicture(path("warned.png")));
  ASSERT_NE(saved.get(), nullptr);
  EXPECT_EQ(bytesOf(saved.get()), resultBytes);
  {
    NotifyWatch watch(w->window, true);
    w->copyButton->do_callback();
  }
  std::string bmp;
  ASSERT_TRUE(readClipboard("image/bmp", dir / "warned.bmp", bmp));
  EXPECT_TRUE(bmpShows(bmp, w->resultPicture));

  keyOnViewer(w, 'w');
  EXPECT_FALSE(w->viewer->clippingShown());
  EXPECT_EQ(shown(), plain);

  // H takes the histogram from the bottom-left corner and nothing else, and puts it back.
  auto corner = [&] { return shownPixels(w->window, 0, 340, 256, 100); };
  const Rows withHistogram = corner();
  keyOnViewer(w, 'h');
  EXPECT_FALSE(w->viewer->histogramShown());
  EXPECT_NE(corner(), withHistogram);
  EXPECT_EQ(shown(), plain);
  keyOnViewer(w, 'h');
  EXPECT_TRUE(w->viewer->histogramShown());
  EXPECT_EQ(corner(), withHistogram);
}

// Red rows on top and blue ones at the bottom, which the start fit cuts off.
Fl_RGB_Image* photoWithBandedEdges() {
  Fl_RGB_Image* picture = patternPicture(800, 600);
  paintEdgeBands(picture, 30);
  return picture;
}

// F in the default window fits the whole photo below the top bar, every row in view; with the
// bar hidden it fits the whole window, and 0 still gives the start fit.
TEST_F(RoadTest, FFitsEveryRowBelowTheBarAndTheWholeWindowWithoutIt) {
  openWindow();
  ASSERT_EQ(w->window->w(), 790);
  ASSERT_EQ(w->window->h(), 440);
  w->acceptPicture(photoWithBandedEdges(), path("bands.png"));
  waitForJobs();
  keyOnViewer(w, 'h');  // the histogram would cover the bottom-left corner
  const PictureGuard photo(photoWithBandedEdges());
  auto shownBelow = [&](int top) { return shownPixels(w->window, 0, top, 790, 440 - top); };
  const Rows startFit = shownBelow(50);
  // The picture placed at (left, top), black around it, in the rows from `from` down.
  auto expectFitted = [&](const Fl_RGB_Image* fitted, int left, int top, const char* how) {
    SCOPED_TRACE(how);
    static const unsigned char black[3] = {0, 0, 0};
    EXPECT_EQ(firstDifference(shownBelow(top), 790,
                              [&](int x, int y) -> const unsigned char* {
                                if (x < left || x >= left + fitted->w()) return black;
                                return pixelsOf(fitted) +
                                       (static_cast<size_t>(y) * fitted->w() + x - left) * 3;
                              }),
              "");
  };
  // 800 × 600 into 790 × 390 is 0.65: 520 × 390 from row 50, 135 black columns each side.
  keyOnViewer(w, 'f');
  const PictureGuard belowBar(rescale(photo.get(), 520, 390, filterBox));
  expectFitted(belowBar.get(), 135, 50, "bar shown");
  // The whole picture is in view: a drag has nothing to move.
  leftDrag(w, 400, 200, 430, 170);
  expectFitted(belowBar.get(), 135, 50, "dragged");
  EXPECT_EQ(shownPixels(w->window, 395, 50, 1, 1), (Rows{255, 0, 0})) << "the first row";
  EXPECT_EQ(shownPixels(w->window, 395, 439, 1, 1), (Rows{0, 0, 255})) << "the last row";

  // Space hides the bar: 586 × 440 from the top, 102 black columns on the left.
  pressKey(' ', 0);
  ASSERT_FALSE(w->topBar->visible());
  const PictureGuard wholeWindow(rescale(photo.get(), 586, 440, filterBox));
  expectFitted(wholeWindow.get(), 102, 0, "bar hidden");

  pressKey(' ', 0);
  ASSERT_TRUE(w->topBar->visible());
  expectFitted(belowBar.get(), 135, 50, "bar shown again");
  keyOnViewer(w, '0');
  EXPECT_EQ(shownBelow(50), startFit);
}

// H's choice is kept in the settings: the next window shows or hides the histogram alike.
TEST_F(RoadTest, TheHistogramChoiceSurvivesARestart) {
  Rows corners[2];  // hidden, shown
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    openWindow();
    loadPattern(800, 600);
    const bool shown = run != 1;
    EXPECT_EQ(w->viewer->histogramShown(), shown);
    const Rows corner = shownPixels(w->window, 0, 340, 256, 100);
    if (run == 0)
      corners[1] = corner;
    else
      EXPECT_EQ(corner, corners[shown]);
    keyOnViewer(w, 'h');
    if (run == 0) corners[0] = shownPixels(w->window, 0, 340, 256, 100);
    closeWindow();
  }
  EXPECT_NE(corners[0], corners[1]);
  EXPECT_NE(readFile(dir / "appdata" / "BRIVANE" / "brivane.cfg").find("\nhistogram=0\r\n"),
            std::string::npos);
}

}  // namespace
