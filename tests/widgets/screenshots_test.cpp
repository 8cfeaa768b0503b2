// Screenshots of the X screen against the window's read-back paints: a photo with its
// histogram, and the views of a result with its before picture.
#include "tests/widgets/widgets_fixtures.h"
#include "imaging/pixelops.h"

#include <FL/Fl.H>
#include <FL/Fl_JPEG_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace widgetsfixtures;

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

}  // namespace
