// The histogram: its bars in the viewer, and the overlay's pixels against a step-by-step
// reference, whatever the number of threads.
#include "tests/widgets/widgets_fixtures.h"
#include "imaging/pixelops.h"
#include "widgets/histogram.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using namespace widgetsfixtures;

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

}  // namespace
