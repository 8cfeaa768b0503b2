// Shared by the widget tests: a window that reads back every paint, the pixels a viewer
// should show, a listener that records its reports, and the viewer and view fixtures.
#pragma once

#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "tests/picture_fixtures.h"
#include "widgets/image_viewer.h"

// Before the drawing headers: X11's macros (None, Bool) would break gtest's.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace widgetsfixtures {

struct Rgb {
  int r, g, b;
};

inline std::string describe(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

inline Rgb pixelOf(const Fl_RGB_Image* picture, int x, int y) {
  const unsigned char* p =
      pixelsOf(picture) + (static_cast<size_t>(y) * picture->w() + x) * picture->d();
  return {p[0], p[1], p[2]};
}

// A picture whose neighbouring pixels all differ, so a shifted paint cannot pass.
inline Fl_RGB_Image* distinctNeighbours(unsigned width, unsigned height, unsigned depth = 3) {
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

inline Fl_RGB_Image* uniformPicture(unsigned width, unsigned height, int r, int g, int b) {
  return makeImage(width, height, 3,
                   (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | 0xFF);
}

inline bool waitFor(const std::function<bool()>& done) {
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
inline Rgb viewerPixel(const Fl_ImageViewer& viewer, int x, int y) {
  const Fl_RGB_Image* scaled = viewer.scaledImage();
  if (!scaled) return {0, 0, 0};
  const int sx = x - (viewer.x() + (viewer.w() - scaled->w()) / 2);
  const int sy = y - (viewer.y() + (viewer.h() - scaled->h()) / 2);
  if (sx < 0 || sy < 0 || sx >= scaled->w() || sy >= scaled->h()) return {0, 0, 0};
  return pixelOf(scaled, sx, sy);
}

inline int blend(int over, int alpha, int under) {
  return (over * alpha + under * (255 - alpha) + 127) / 255;
}

// What the viewer should show inside its overlay's rectangle at its bottom-left corner.
inline std::function<Rgb(int, int)> overlaidViewer(const Fl_ImageViewer& viewer,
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

// Each pixel tells where it came from: red and green are x and y modulo 256, blue holds
// their high bits, so a read-back pixel at 100 % names its source pixel exactly.
inline Rgb positionColour(int x, int y) {
  return {x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4)};
}

struct Point {
  int x, y;
};

inline Point positionOf(const Rgb& c) { return {c.r | ((c.b & 15) << 8), c.g | ((c.b >> 4) << 8)}; }

inline Rgb inverted(const Rgb& c) { return {255 - c.r, 255 - c.g, 255 - c.b}; }

inline Fl_RGB_Image* positionPicture(unsigned width, unsigned height, bool invert = false) {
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
inline Fl_RGB_Image* rampPicture() {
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

inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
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

}  // namespace widgetsfixtures
