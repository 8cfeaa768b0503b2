// The image button in a real X server: its picture centred and clipped, and its three looks
// as it is pressed, released, deactivated and given new pictures.
#include "tests/widgets/widgets_fixtures.h"
#include "widgets/image_button.h"

#include <FL/Fl.H>

#include <memory>
#include <string>

namespace {

using namespace widgetsfixtures;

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

}  // namespace
