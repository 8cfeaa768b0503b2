// The viewer's views: the whole picture, 100 %, wheel zoom, panning, the start fit, the before
// picture and the split, and keys typed in a field beside it.
#include "tests/widgets/widgets_fixtures.h"
#include "imaging/rescale.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Float_Input.H>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace widgetsfixtures;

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

}  // namespace
