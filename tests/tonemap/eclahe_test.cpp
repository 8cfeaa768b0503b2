// The eCLAHE operator: clip limit and histogram walk, interpolation, the plain form and a
// pixel-by-pixel reference giving the same bytes, parameters, alpha and refused sources.
#include "tonemap/eclahe.h"

#include "tests/tonemap/reference_operators.h"
#include "tests/tonemap/tonemap_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace tonemapfixtures;
// Found before the C library's nan, which the using-directive alone leaves beside it.
using tonemapfixtures::nan;

TEST(Eclahe, ClipLimit) {
  const struct {
    float clip, npix;
    uint32_t limit;
  } cases[] = {
      {1.9f, 320 * 240, 570},  // the defaults on 640 × 480
      {1.05f, 25600, 110},     // just above 1 counts as 1.1
      {1.1f, 25600, 110},        {0.0f, 25600, 16384},
      {-2.0f, 25600, 16384},     {1.1f, 10, 1},  // never below 1
      {1e30f, 1e6f, UINT32_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clipLimit(c.clip, c.npix, 256), c.limit) << "clip " << c.clip;
}

TEST(Eclahe, ClipHistogramHandWorked) {
  const struct {
    const char* what;
    std::vector<uint32_t> before;
    uint32_t limit;
    std::vector<uint32_t> after;
  } cases[] = {
      {"spread and walk", {10, 0, 0, 2}, 4, {4, 2, 2, 4}},
      {"a bin just under the limit takes only its own gap off the excess",
       {9, 4, 0, 0},
       4,
       {4, 4, 3, 1}},
      {"nothing above the limit", {1, 2, 3, 0}, 4, {1, 2, 3, 0}},
      // 21 counts cannot fit under 4 × 3: the loop used to run for ever.
      {"more than the bins can hold", {12, 3, 3, 3}, 3, {3, 3, 3, 3}},
      {"an increment above the limit wraps the upper bound", {100, 0, 0, 0}, 2, {2, 24, 24, 24}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> h = c.before;
    clipHistogram(h.data(), 4, c.limit);
    EXPECT_EQ(h, c.after) << c.what;
  }
}

TEST(Eclahe, ClipHistogramWalksLikeTheWalkOverEveryBin) {
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 600; ++round) {
    const unsigned bins = round % 3 == 0 ? 256 : 1 + next() % 40;
    // From round 300 on, limits of a photo's regions: excesses of many whole rounds.
    const uint32_t limit = round < 300 ? 1 + next() % 200 : 1000 + next() % 60000;
    std::vector<uint32_t> h(bins);
    for (uint32_t& v : h) v = next() % 4 == 0 ? next() % (limit * 8) : next() % (limit + 1);
    std::vector<uint32_t> expected = h;
    referenceClip(expected, limit);
    clipHistogram(h.data(), bins, limit);
    ASSERT_EQ(h, expected) << "round " << round;
  }
}

struct EclaheRun {
  int across, down;
  float clip;
};

struct EclaheCase {
  const char* what;
  unsigned width, height;
  EclaheRun run;
};

Fl_RGB_Image* runEclahe(const Fl_RGB_Image* source, const EclaheRun& run) {
  return applyEclahe(source, run.across, run.down, run.clip);
}

TEST(Eclahe, MatchesTheStepByStepReference) {
  // One value fills most of a 13 × 20 region: limit 1 × 256 bins cannot hold its excess.
  auto flatRegions = [] {
    return picture(26, 40, 3, [](unsigned x, unsigned y, unsigned c) {
      return static_cast<unsigned char>(x < 13 && y < 20 ? 90 + c : (x * 7 + y * 3 + c) % 200);
    });
  };
  const struct {
    const char* what;
    std::function<Fl_RGB_Image*()> make;
    EclaheRun run;
  } cases[] = {
      {"defaults", [] { return photoLike(64, 48, 3); }, {2, 2, 1.9f}},
      {"defaults, RGBA", [] { return photoLike(64, 48, 4); }, {2, 2, 1.9f}},
      {"odd region width", [] { return photoLike(301, 250, 3); }, {7, 5, 3.0f}},
      {"641 wide, one region across doubled: the walk drifts",
       [] { return photoLike(641, 20, 3); },
       {1, 2, 1.9f}},
      {"ysize 1 with odd region width", [] { return photoLike(15, 9, 3); }, {3, 9, 1.9f}},
      {"ysize 1, one region across doubled", [] { return photoLike(5, 2, 3); }, {1, 2, 1.9f}},
      {"300 regions across", [] { return photoLike(512, 16, 3); }, {300, 2, 1.9f}},
      {"loosest limit", [] { return photoLike(64, 48, 3); }, {4, 4, 0.0f}},
      {"negative limit", [] { return photoLike(64, 48, 3); }, {2, 2, -1.0f}},
      {"high limit", [] { return photoLike(64, 48, 3); }, {2, 2, 100.0f}},
      {"1.05 counts as 1.1", [] { return photoLike(40, 30, 3); }, {16, 15, 1.05f}},
      {"excess that cannot be placed", flatRegions, {2, 2, 1.9f}},
      {"wide blocks", [] { return photoLike(1024, 8, 3); }, {2, 2, 1.9f}},
      {"16 x 16 regions", [] { return photoLike(320, 240, 3); }, {16, 16, 4.0f}},
  };
  for (const auto& c : cases) {
    PictureGuard source(c.make());
    PictureGuard result(runEclahe(source.get(), c.run));
    ASSERT_NE(result.get(), nullptr) << c.what;
    EXPECT_EQ(bytesOf(result.get()),
              reference::eclahe(source.get(), c.run.across, c.run.down, c.run.clip))
        << c.what;
  }
}

TEST(Eclahe, InterpolateBlockHandWorked) {
  const std::vector<uint32_t> zero(256, 0), hundred(256, 100), twoHundred(256, 200), forty(256, 40);
  unsigned char table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  unsigned char square[4] = {7, 7, 7, 7};
  interpolateBlock(square, 2, zero.data(), hundred.data(), twoHundred.data(), forty.data(), 2, 2,
                   table, 0, 2);
  EXPECT_EQ(Bytes(square, square + 4), (Bytes{0, 50, 100, 85}));
  const std::vector<uint32_t> ten(256, 10), right(256, 200);
  unsigned char thirds[3] = {1, 2, 3};
  interpolateBlock(thirds, 3, ten.data(), right.data(), ten.data(), right.data(), 3, 1, table, 0,
                   1);
  EXPECT_EQ(Bytes(thirds, thirds + 3), (Bytes{10, 73, 136}));
  unsigned char untouched[2] = {5, 6};
  interpolateBlock(untouched, 2, ten.data(), ten.data(), ten.data(), ten.data(), 0, 2, table, 0, 2);
  EXPECT_EQ(Bytes(untouched, untouched + 2), (Bytes{5, 6})) << "an empty block changes nothing";
}

TEST(Eclahe, InterpolateBlockSumsDoNotOverflow) {
  // Blocks of 2^32 and 2^32 − 1 pixels: their weighted sums pass 2^32 · 255 in 32 bits.
  const std::vector<uint32_t> black(256, 0), white(256, 255);
  unsigned char table[256] = {};
  for (uint32_t subX : {65536u, 65535u}) {
    const uint32_t subY = subX == 65536u ? 65536u : 65537u;
    Bytes row(subX, 9);
    interpolateBlock(row.data(), subX, white.data(), white.data(), white.data(), white.data(), subX,
                     subY, table, 0, 1);
    for (unsigned char b : row) ASSERT_EQ(b, 255) << subX;
    interpolateBlock(row.data(), subX, black.data(), white.data(), black.data(), white.data(), subX,
                     subY, table, 0, 1);
    for (uint32_t x = 0; x < subX; ++x)
      ASSERT_EQ(row[x], static_cast<uint64_t>(x) * 255 / subX) << "x " << x << " of " << subX;
  }
}

// CLAHE of one plane without clipping, worked out pixel by pixel: each pixel blends the
// mappings of the up to four regions whose centres surround it.
Bytes referenceClahe(const Bytes& plane, unsigned w, unsigned h, unsigned nx, unsigned ny) {
  const unsigned xs = w / nx, ys = h / ny;
  const unsigned char lo = *std::min_element(plane.begin(), plane.end());
  const unsigned char hi = *std::max_element(plane.begin(), plane.end());
  std::vector<std::vector<uint32_t>> maps(nx * ny, std::vector<uint32_t>(256, 0));
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) ++maps[(y / ys) * nx + x / xs][plane[y * w + x] - lo];
  const float scale = static_cast<float>(hi - lo) / static_cast<float>(xs * ys);
  for (auto& m : maps) {
    uint32_t sum = 0;
    for (uint32_t& bin : m) {
      sum += bin;
      bin = std::min<uint32_t>(hi, static_cast<uint32_t>(static_cast<float>(sum) * scale + lo));
    }
  }
  // Along one axis: the region before and after the pixel's position and their weights.
  auto axis = [](unsigned pos, unsigned size, unsigned count, unsigned& first, unsigned& second,
                 unsigned& weightFirst, unsigned& span) {
    const unsigned shifted = pos + size / 2;
    const unsigned block = shifted / size;
    if (pos < size / 2 || block >= count) {
      first = second = pos < size / 2 ? 0 : count - 1;
      span = size / 2;
      weightFirst = pos < size / 2 ? span - pos : span - (pos - (size / 2 + (count - 1) * size));
      return;
    }
    first = block - 1;
    second = block;
    span = size;
    weightFirst = size - (shifted - block * size);
  };
  Bytes out(plane.size());
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned l, r, u, d, wl, wu, sx, sy;
      axis(x, xs, nx, l, r, wl, sx);
      axis(y, ys, ny, u, d, wu, sy);
      const unsigned t = plane[y * w + x] - lo;
      const uint64_t sum =
          uint64_t(wu) * (wl * maps[u * nx + l][t] + (sx - wl) * maps[u * nx + r][t]) +
          uint64_t(sy - wu) * (wl * maps[d * nx + l][t] + (sx - wl) * maps[d * nx + r][t]);
      out[y * w + x] = static_cast<unsigned char>(sum / (uint64_t(sx) * sy));
    }
  return out;
}

TEST(Eclahe, MatchesAPixelByPixelReference) {
  const struct {
    unsigned w, h, nx, ny;
  } cases[] = {
      {8, 12, 2, 3}, {16, 8, 4, 2}, {12, 12, 3, 3}, {1024, 8, 2, 2}};  // the last: wide blocks
  for (const auto& c : cases) {
    PictureGuard source(photoLike(c.w, c.h, 3));
    PictureGuard result(applyEclahe(source.get(), int(c.nx), int(c.ny), 0.0f));
    ASSERT_NE(result.get(), nullptr);
    for (unsigned channel = 0; channel < 3; ++channel) {
      Bytes plane, out;
      for (unsigned i = 0; i < c.w * c.h; ++i) {
        plane.push_back(pixelsOf(source.get())[i * 3 + channel]);
        out.push_back(pixelsOf(result.get())[i * 3 + channel]);
      }
      EXPECT_EQ(out, referenceClahe(plane, c.w, c.h, c.nx, c.ny))
          << c.w << " x " << c.h << " channel " << channel;
    }
  }
}

TEST(Eclahe, ParametersThatLeaveThePictureUnchanged) {
  const EclaheCase cases[] = {
      {"641 wide with 2 regions", 641, 8, {2, 2, 1.9f}},
      {"height not a multiple", 16, 9, {2, 2, 1.9f}},
      {"clip 1.0", 32, 16, {2, 2, 1.0f}},
      {"clip not a number", 32, 16, {2, 2, nan}},
      {"no regions across", 32, 16, {0, 2, 1.9f}},
      {"no regions down", 32, 16, {2, 0, 1.9f}},
  };
  for (const EclaheCase& c : cases) {
    PictureGuard source(photoLike(c.width, c.height, 4));
    PictureGuard result(runEclahe(source.get(), c.run));
    ASSERT_NE(result.get(), nullptr) << c.what;
    EXPECT_EQ(bytesOf(result.get()), bytesOf(source.get())) << c.what;
  }
}

TEST(Eclahe, ParametersThatMeanTheSame) {
  const struct {
    EclaheCase c;
    EclaheRun same;
  } cases[] = {
      {{"1.05 is 1.1", 64, 32, {2, 2, 1.05f}}, {2, 2, 1.1f}},
      {{"0 and negative are the loosest limit", 64, 32, {2, 2, 0.0f}}, {2, 2, -4.0f}},
      {{"300 across is 256", 512, 4, {300, 2, 1.9f}}, {256, 2, 1.9f}},
      {{"a negative count is 256", 512, 4, {-1, 2, 1.9f}}, {256, 2, 1.9f}},
      {{"one region across is two", 64, 32, {1, 2, 1.9f}}, {2, 2, 1.9f}},
  };
  for (const auto& pair : cases) {
    const EclaheCase& c = pair.c;
    PictureGuard source(photoLike(c.width, c.height, 3));
    PictureGuard a(runEclahe(source.get(), c.run));
    PictureGuard b(runEclahe(source.get(), pair.same));
    EXPECT_EQ(bytesOf(a.get()), bytesOf(b.get())) << c.what;
    EXPECT_NE(bytesOf(a.get()), bytesOf(source.get())) << c.what;
  }
}

TEST(Eclahe, KeepsAlphaAndSinglevaluedPlanes) {
  PictureGuard source(photoLike(40, 20, 4));
  for (unsigned i = 0; i < 40 * 20; ++i) mutablePixelsOf(source.get())[i * 4 + 1] = 77;
  PictureGuard result(applyEclahe(source.get(), 2, 2, 1.9f));
  ASSERT_NE(result.get(), nullptr);
  EXPECT_EQ(result.get()->d(), 4);
  const Bytes in = bytesOf(source.get()), out = bytesOf(result.get());
  int redChanged = 0;
  for (size_t i = 0; i < in.size(); i += 4) {
    EXPECT_EQ(out[i + 3], in[i + 3]) << "alpha";
    EXPECT_EQ(out[i + 1], 77) << "a plane of one value";
    redChanged += out[i] != in[i];
  }
  EXPECT_GT(redChanged, 0);
}

TEST(Eclahe, WalkLeavesTheValuesItDoesNotReach) {
  // With an odd region width, or a width the doubled region count does not divide, a
  // band's blocks cover less than a row and each band starts that much earlier. With
  // ysize = 1 the first band has height 0; the walk as first written would then start the next band
  // before the plane, the mended walk starts it at 0.
  const struct {
    const char* what;
    unsigned width, height;
    int across, down;
    std::vector<unsigned> skipped;
  } cases[] = {
      {"6 x 4, regions of 3 x 2", 6, 4, 2, 2, {10, 21, 22, 23}},
      {"5 x 4, one region across doubled", 5, 4, 1, 2, {8, 17, 18, 19}},
      {"5 x 2, ysize 1", 5, 2, 1, 2, {4, 5, 6, 7, 8, 9}},
      {"6 x 2, ysize 1, regions 3 wide", 6, 2, 2, 2, {5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    PictureGuard source(picture(c.width, c.height, 3, [&](unsigned x, unsigned y, unsigned ch) {
      return static_cast<unsigned char>(ch == 0 ? 10 + 9 * (y * c.width + x) : 50 + 3 * x);
    }));
    PictureGuard result(applyEclahe(source.get(), c.across, c.down, 0.0f));
    ASSERT_NE(result.get(), nullptr) << c.what;
    const Bytes in = bytesOf(source.get()), out = bytesOf(result.get());
    int changed = 0;
    for (unsigned i = 0; i < c.width * c.height; ++i) {
      const bool skipped = std::find(c.skipped.begin(), c.skipped.end(), i) != c.skipped.end();
      if (skipped)
        EXPECT_EQ(out[i * 3], in[i * 3]) << c.what << ", position " << i;
      else
        changed += out[i * 3] != in[i * 3];
    }
    EXPECT_GT(changed, 0) << c.what;
    EXPECT_EQ(out, reference::eclahe(source.get(), c.across, c.down, 0.0f)) << c.what;
  }
}

TEST(Eclahe, WalkStaysInsideThePlaneForEverySmallShape) {
  // Includes ysize = 1 (height equal to the regions down) with odd region widths, whose
  // first band used to step before the plane; run under AddressSanitizer to see it.
  for (unsigned w = 1; w <= 13; ++w)
    for (unsigned h = 1; h <= 9; ++h)
      for (int across = 1; across <= 4; ++across)
        for (int down = 1; down <= 4; ++down) {
          PictureGuard source(photoLike(w, h, 3));
          PictureGuard result(applyEclahe(source.get(), across, down, 1.9f));
          ASSERT_NE(result.get(), nullptr);
          const Bytes in = bytesOf(source.get()), out = bytesOf(result.get());
          for (unsigned c = 0; c < 3; ++c) {
            unsigned char lo = 255, hi = 0;
            for (size_t i = c; i < in.size(); i += 3)
              lo = std::min(lo, in[i]), hi = std::max(hi, in[i]);
            for (size_t i = c; i < out.size(); i += 3)
              ASSERT_TRUE(out[i] >= lo && out[i] <= hi)
                  << w << " x " << h << " / " << across << " x " << down;
          }
        }
}

TEST(Eclahe, DefaultsOnSixFortyByFourEighty) {
  PictureGuard source(photoLike(640, 480, 3));
  PictureGuard result(applyEclahe(source.get(), 2, 2, 1.9f));
  ASSERT_NE(result.get(), nullptr);
  EXPECT_EQ(result.get()->alloc_array, 1) << "the toolkit-style copy owns its pixels";
  EXPECT_EQ(result.get()->w(), 640);
  EXPECT_EQ(result.get()->h(), 480);
  EXPECT_NE(bytesOf(result.get()), bytesOf(source.get()));
}

TEST(Eclahe, RefusesBadSources) {
  EXPECT_EQ(applyEclahe(nullptr, 2, 2, 1.9f), nullptr);
  PictureGuard grey(uniform(4, 4, {9, 9}));
  EXPECT_EQ(applyEclahe(grey.get(), 2, 2, 1.9f), nullptr);
  unsigned char pixel[3] = {};
  Fl_RGB_Image empty(pixel, 0, 1, 3, 0);
  EXPECT_EQ(applyEclahe(&empty, 2, 2, 1.9f), nullptr);
  Fl_RGB_Image huge(pixel, 65537, 65536, 4, 0);
  EXPECT_EQ(applyEclahe(&huge, 2, 2, 1.9f), nullptr);
}

}  // namespace
