// The frosted backdrop under the bar: the darkened blurred paint, no patch after a tooltip,
// a button pressed and left that looks untouched again, and a new backdrop on every paint.
#include "tests/app/window_fixtures.h"
#include "imaging/pixelops.h"
#include "tests/window_pixels.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>

#include <cstring>
#include <vector>

namespace {

using namespace windowfixtures;

// Shows the picture and waits for the paint that follows; the backdrop of the previous
// paint is dropped first, so the one found afterwards is this paint's.
bool paintPicture(WMain& m, Fl_RGB_Image* picture) {
  m.viewer->setImage(picture, 0);
  m.backdropBox->image(nullptr);
  releaseImage(m.backdropPicture);
  m.viewer->redraw();
  const bool painted = waitFor([&] { return m.backdropPicture != nullptr; });
  Fl::flush();
  return painted;
}

TEST_F(WindowTest, BackdropIsTheDarkenedBlurredPaintUnderTheBar) {
  WMain& m = openWindow();
  PictureGuard picture(patternPicture(790, 440));
  ASSERT_TRUE(paintPicture(m, picture.get()));

  // The viewer painted its fitted copy at the origin, so the bar's read-back is its
  // first 50 rows; apply the same steps to them.
  const Fl_RGB_Image* scaled = m.viewer->scaledImage();
  ASSERT_NE(scaled, nullptr);
  ASSERT_EQ(scaled->w(), 790);
  ASSERT_EQ(scaled->h(), 440);
  ASSERT_EQ(scaled->d(), 3);
  PictureGuard expected(newPicture(790, 50, 3));
  std::memcpy(mutablePixelsOf(expected.get()), pixelsOf(scaled), pictureBytes(790, 50, 3));
  PictureGuard readBack(static_cast<Fl_RGB_Image*>(expected.get()->copy()));
  brightnessInPlace(expected.get(), -50);
  drawLine(expected.get(), 0, 0, 790, 0, 0xFFFFFFFF);
  drawLine(expected.get(), 0, 2, 790, 2, 0xFFFFFFFF);
  drawLine(expected.get(), 0, 49, 790, 49, 0xFFFFFFFF);
  blurInPlace(expected.get(), 8);
  drawLine(expected.get(), 0, 49, 790, 49, 0xFFFFFF1F);

  ASSERT_NE(m.backdropPicture, nullptr);
  EXPECT_TRUE(samePixels(m.backdropPicture, expected.get()));
  EXPECT_EQ(m.backdropBox->image(), m.backdropPicture);
  EXPECT_TRUE(m.backdropBox->visible());

  // Darker than the paint in the middle rows, lighter at the top edge than below it.
  auto mean = [](const Fl_RGB_Image* p, int row) {
    double sum = 0;
    const unsigned char* r = pixelsOf(p) + static_cast<size_t>(row) * p->w() * 3;
    for (int i = 0; i < p->w() * 3; ++i) sum += r[i];
    return sum / (p->w() * 3);
  };
  EXPECT_LT(mean(m.backdropPicture, 25), mean(static_cast<Fl_RGB_Image*>(readBack.get()), 25));
  EXPECT_GT(mean(m.backdropPicture, 0), mean(m.backdropPicture, 10));

  // On the screen the bar shows the backdrop where no control covers it.
  m.window->make_current();
  std::vector<unsigned char> shown(20 * 50 * 3);
  ASSERT_NE(fl_read_image(shown.data(), 0, 0, 20, 50, 0), nullptr);
  for (int y = 0; y < 50; ++y) {
    const unsigned char* row = pixelsOf(m.backdropPicture) + static_cast<size_t>(y) * 790 * 3;
    EXPECT_EQ(std::memcmp(shown.data() + y * 20 * 3, row, 20 * 3), 0) << "row " << y;
  }
}

// A tooltip over the bar, once gone, makes the window paint only where it was; the
// backdrop must still be the one a whole paint gives.
TEST_F(WindowTest, ATooltipLeavesNoPatchInTheBackdrop) {
  WMain& m = openWindowShowing(400, 300);
  const float delay = Fl_Tooltip::delay();
  Fl_Tooltip::delay(0);
  for (Fl_Widget* widget :
       {static_cast<Fl_Widget*>(m.loadButton), static_cast<Fl_Widget*>(m.paramInputs[1])}) {
    Fl::e_x_root = m.window->x() + widget->x() + widget->w() / 2;
    Fl::e_y_root = m.window->y() + widget->y() + widget->h() / 2;
    Fl_Tooltip::enter(widget);
    ASSERT_TRUE(waitFor([&] {
      Fl_Window* tip = Fl::first_window();
      return tip && tip != m.window && tip->shown() && !tip->damage();
    })) << widget->tooltip();
    settle(0.2);
    Fl_Tooltip::exit(widget);
    settle(0.3);
    Fl_RGB_Image* afterTip = static_cast<Fl_RGB_Image*>(m.backdropPicture->copy());
    m.window->redraw();
    settle(0.3);
    EXPECT_TRUE(samePixels(afterTip, m.backdropPicture)) << widget->tooltip();
    delete afterTip;
  }
  Fl_Tooltip::delay(delay);
}

// The button has no box: each look is drawn over what lies under it, not over the last look.
TEST_F(WindowTest, AButtonPressedAndLeftLooksUntouchedAgain) {
  WMain& m = openWindowShowing(400, 300);
  for (Fl_Image_Button* button : {m.loadButton, m.applyButton}) {
    auto pixels = [&] {
      return shownPixels(m.window, button->x(), button->y(), button->w(), button->h());
    };
    const std::vector<unsigned char> untouched = pixels();
    Fl::e_x = button->x() + 15;
    Fl::e_y = button->y() + 15;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_PUSH, m.window);
    settle();
    EXPECT_NE(pixels(), untouched) << button->tooltip() << ": pressed looks darker";
    Fl::e_x = 400;
    Fl::e_y = 300;
    Fl::handle(FL_DRAG, m.window);
    settle();
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, m.window);
    settle();
    EXPECT_EQ(pixels(), untouched) << button->tooltip();
    EXPECT_EQ(m.jobs[jobProcess], nullptr) << "a release off the button does not press it";
  }
}

TEST_F(WindowTest, EveryPaintRebuildsTheBackdrop) {
  WMain& m = openWindow();
  auto middleAfterPainting = [&](uint32_t colour) {
    PictureGuard picture(makeImage(790, 440, 3, colour));
    EXPECT_TRUE(paintPicture(m, picture.get()));
    return m.backdropPicture ? pixelsOf(m.backdropPicture)[(25 * 790 + 395) * 3] : -1;
  };
  const int dark = middleAfterPainting(0x202020FF);
  const int light = middleAfterPainting(0xE0E0E0FF);
  // The middle of the bar follows the new paint, at half its brightness.
  EXPECT_NEAR(light - dark, (0xE0 - 0x20) / 2, 4);
}

}  // namespace
