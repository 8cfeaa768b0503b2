// The Reinhard 2005 operator: an independent reference, fused passes and the plain form giving
// the same bytes, the key, alpha, black, uniform grey, non-numbers and refused input.
#include "tonemap/float_image.h"
#include "tonemap/reinhard05.h"

#include "tests/tonemap/reference_operators.h"
#include "tests/tonemap/tonemap_fixtures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace tonemapfixtures;
// Found before the C library's nan, which the using-directive alone leaves beside it.
using tonemapfixtures::nan;

struct ReinhardParams {
  double p, q, a, k;
};

// The operator in double precision, straight from its formulas, for small pictures.
Bytes referenceReinhard(const Fl_RGB_Image* source, const ReinhardParams& r) {
  const int n = source->w() * source->h(), d = source->d();
  const unsigned char* bytes = pixelsOf(source);
  std::vector<double> v(static_cast<size_t>(n) * d), lum(n);
  double lav = 0, cav[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < d; ++c) v[i * d + c] = bytes[i * d + c] / 255.0;
    lum[i] = 0.2126 * v[i * d] + 0.7152 * v[i * d + 1] + 0.0722 * v[i * d + 2];
    lav += lum[i] / n;
    for (int c = 0; c < 3; ++c) cav[c] += v[i * d + c] / n;
  }
  const double f = std::exp(-r.p);
  const bool simple = r.a == 1 && r.k == 0;
  double hi = -1e6, lo = 1e6;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < (simple ? d : 3); ++c) {
      double& x = v[i * d + c];
      const double adapted = simple ? lum[i]
                                    : r.a * (r.k * x + (1 - r.k) * lum[i]) +
                                          (1 - r.a) * (r.k * cav[c] + (1 - r.k) * lav);
      x = x == 0 ? 0 : x / (x + std::pow(f * adapted, r.q));  // black stays black
      hi = std::max(hi, x);
      lo = std::min(lo, x);
    }
  }
  Bytes out;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < d; ++c) {
      const double x = c < 3 ? (v[i * d + c] - lo) / (hi - lo) : v[i * d + c];
      out.push_back(static_cast<unsigned char>(std::lround(std::min(1.0, std::max(0.0, x)) * 255)));
    }
  return out;
}

TEST(Reinhard05, MatchesAnIndependentReference) {
  const ReinhardParams cases[] = {
      {1.0, 0.3, 0.5, 0.0},   // the defaults: the general loop without channel averages
      {0.5, 0.7, 0.2, 0.6},   // the general loop with channel averages
      {1.0, 0.4, 1.0, 0.0},   // the simple loop, alpha included
      {-1.0, 0.5, 1.0, 1.0},  // no statistics: Ia = v
  };
  for (const ReinhardParams& r : cases) {
    PictureGuard source(picture(3, 2, 4, [](unsigned x, unsigned y, unsigned c) {
      const unsigned char values[2][3][4] = {
          {{10, 200, 30, 255}, {250, 240, 230, 128}, {90, 60, 30, 0}},
          {{0, 128, 255, 200}, {40, 40, 40, 255}, {180, 20, 120, 64}}};
      return values[y][x][c];
    }));
    PictureGuard result(applyReinhard05(source.get(), static_cast<float>(r.p),
                                        static_cast<float>(r.q), static_cast<float>(r.a),
                                        static_cast<float>(r.k)));
    ASSERT_NE(result.get(), nullptr);
    const Bytes expected = referenceReinhard(source.get(), r);
    const Bytes out = bytesOf(result.get());
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_NEAR(out[i], expected[i], 1)
          << "sample " << i << " with a = " << r.a << ", k = " << r.k;
  }
}

// The operator reads samples and luminance straight from the bytes; the working image's
// steps with reinhardCore must give the same bytes.
TEST(Reinhard05, FusedPassesMatchTheWholeImageSteps) {
  const ReinhardParams cases[] = {{1.0, 0.3, 0.5, 0.0},
                                  {0.5, 0.0, 0.3, 0.7},
                                  {1.0, 0.6, 1.0, 0.0},
                                  {-1.0, 0.5, 1.0, 1.0},
                                  {2.0, 0.0, 0.0, 1.0}};
  for (unsigned depth : {3u, 4u}) {
    PictureGuard source(photoLike(37, 23, depth));
    for (const ReinhardParams& r : cases) {
      const float p = float(r.p), q = float(r.q), a = float(r.a), k = float(r.k);
      FloatImagePtr image = fromPicture(source.get());
      FloatImagePtr lum = luminance(image.get());
      ASSERT_TRUE(reinhardCore(image.get(), lum.get(), p, q, a, k));
      PictureGuard expected(toPicture(image.get()));
      PictureGuard result(applyReinhard05(source.get(), p, q, a, k));
      EXPECT_EQ(bytesOf(result.get()), bytesOf(expected.get()))
          << "a " << a << " k " << k << " depth " << depth;
    }
  }
}

TEST(Reinhard05, MatchesTheStepByStepReference) {
  const ReinhardParams cases[] = {
      {1.0, 0.3, 0.5, 0.0},   // the defaults: general loop, no channel averages
      {1.0, 0.0, 0.5, 0.0},   // contrast from the key
      {0.5, 0.7, 0.2, 0.6},   // channel averages
      {0.5, 0.0, 0.3, 0.7},   // channel averages and the key
      {1.0, 0.4, 1.0, 0.0},   // the simple loop, alpha included
      {0.0, 0.0, 1.0, 0.0},   // the simple loop with the key
      {-1.0, 0.5, 1.0, 1.0},  // no statistics: Ia = v
      {2.0, -1.0, 1.0, 1.0},  // no statistics, key 0: m = 0.3
      {-8.0, 1.0, 0.0, 1.0},  // only the global level
      {8.0, 0.3, 0.0, 0.0},
      {1.0, 0.3, 0.5, 2.0},  // k beyond 1: negative local levels, non-numbers
  };
  for (const Sample& sample : literalSamples()) {
    PictureGuard source(sample.make());
    for (const ReinhardParams& r : cases) {
      const float p = float(r.p), q = float(r.q), a = float(r.a), k = float(r.k);
      PictureGuard result(applyReinhard05(source.get(), p, q, a, k));
      ASSERT_NE(result.get(), nullptr);
      EXPECT_EQ(bytesOf(result.get()), reference::reinhard(source.get(), p, q, a, k))
          << sample.what << ", p " << p << " q " << q << " a " << a << " k " << k;
    }
  }
}

TEST(Reinhard05, NonNumberKeyCountsAsZero) {
  // A luminance image of zeros (Lmax = Lmin = 0) under colours that are not black: the key
  // is 0 / 0. Counted as 0, a derived contrast is m = 0.3 and every value stays a number.
  const struct {
    const char* what;
    float q, sameAsQ;
  } cases[] = {{"derived contrast", 0.0f, 0.3f}, {"negative contrast", -1.0f, 0.3f}};
  const std::vector<float> colours = {0.2f, 0.4f, 0.6f, 0.9f, 0.1f, 0.5f,
                                      0.3f, 0.3f, 0.8f, 0.7f, 0.2f, 0.1f};
  for (const auto& c : cases) {
    FloatImagePtr image = floatImage(4, 1, 3, colours), same = floatImage(4, 1, 3, colours);
    FloatImagePtr lum = floatImage(4, 1, 1, {0, 0, 0, 0});
    ASSERT_TRUE(reinhardCore(image.get(), lum.get(), 1.0f, c.q, 0.5f, 0.5f));
    ASSERT_TRUE(reinhardCore(same.get(), lum.get(), 1.0f, c.sameAsQ, 0.5f, 0.5f));
    for (int i = 0; i < 12; ++i) {
      EXPECT_FALSE(std::isnan(image->pixels[i])) << c.what << " sample " << i;
      EXPECT_EQ(image->pixels[i], same->pixels[i]) << c.what << " sample " << i;
    }
  }
}

TEST(Reinhard05, LoopChoiceDecidesWhatHappensToAlpha) {
  PictureGuard source(photoLike(16, 8, 4));
  const Bytes before = bytesOf(source.get());
  PictureGuard general(applyReinhard05(source.get(), 1.0f, 0.3f, 0.5f, 0.0f));
  PictureGuard simple(applyReinhard05(source.get(), 1.0f, 0.3f, 1.0f, 0.0f));
  const Bytes g = bytesOf(general.get()), s = bytesOf(simple.get());
  int changed = 0;
  for (size_t i = 3; i < before.size(); i += 4) {
    EXPECT_EQ(g[i], before[i]) << "the general loop keeps alpha";
    changed += s[i] != before[i];
  }
  EXPECT_GT(changed, static_cast<int>(before.size() / 8)) << "the simple loop reshapes alpha";
}

TEST(Reinhard05, BlackPixelGivesTheBaseContrast) {
  // Lmin = 0 makes the key's spread infinite and the key 0, so a derived contrast is 0.3.
  PictureGuard source(photoLike(12, 9, 3));
  mutablePixelsOf(source.get())[0] = mutablePixelsOf(source.get())[1] =
      mutablePixelsOf(source.get())[2] = 0;
  PictureGuard derived(applyReinhard05(source.get(), 1.0f, 0.0f, 0.5f, 0.0f));
  PictureGuard given(applyReinhard05(source.get(), 1.0f, 0.3f, 0.5f, 0.0f));
  EXPECT_EQ(bytesOf(derived.get()), bytesOf(given.get()));
}

TEST(Reinhard05, UniformGreyIsNotNormalisedAndKeepsTheBaseContrast) {
  // All adapted values equal: no normalisation. The key is negative both ways, so even a
  // given contrast of 0.8 gives way to 0.3.
  for (float q : {0.3f, 0.8f, 0.0f}) {
    PictureGuard source(uniform(5, 4, {100, 100, 100}));
    PictureGuard result(applyReinhard05(source.get(), 1.0f, q, 0.5f, 0.0f));
    const double v = 100 / 255.0;
    const double expected = 255 * v / (v + std::pow(v * std::exp(-1.0), 0.3));
    for (unsigned char b : bytesOf(result.get())) EXPECT_NEAR(b, expected, 1) << "q " << q;
  }
}

TEST(Reinhard05, BlackStaysBlack) {
  // 0 / (0 + 0) was a non-number, and an all-black picture's key too: both came out white.
  const ReinhardParams cases[] = {{1, 0.3, 0.5, 0}, {1, 0.0, 0.5, 0}, {1, 0.3, 1, 0}, {0, 0, 1, 0}};
  for (const ReinhardParams& r : cases) {
    PictureGuard black(uniform(6, 3, {0, 0, 0, 0}));
    PictureGuard result(
        applyReinhard05(black.get(), float(r.p), float(r.q), float(r.a), float(r.k)));
    for (unsigned char b : bytesOf(result.get())) ASSERT_EQ(b, 0) << "q " << r.q << " a " << r.a;
  }
  PictureGuard source(photoLike(10, 10, 3));
  std::memset(mutablePixelsOf(source.get()), 0, 3);
  PictureGuard simple(applyReinhard05(source.get(), 1.0f, 0.3f, 1.0f, 0.0f));
  EXPECT_EQ(bytesOf(simple.get())[0], 0);
}

TEST(Reinhard05, NonNumbersStayOutOfTheNormalisation) {
  FloatImagePtr image = floatImage(3, 1, 3, {0.2f, 0.4f, 0.6f, nan, 0.1f, 0.9f, 0.3f, 0.3f, 0.8f});
  FloatImagePtr lum = floatImage(3, 1, 1, {0.4f, 0.5f, 0.35f});
  ASSERT_TRUE(reinhardCore(image.get(), lum.get(), 1.0f, 0.5f, 1.0f, 1.0f));
  float lo = 1, hi = 0;
  for (int i = 0; i < 9; ++i) {
    if (i == 3) continue;
    lo = std::min(lo, image->pixels[i]);
    hi = std::max(hi, image->pixels[i]);
  }
  EXPECT_TRUE(std::isnan(image->pixels[3]));
  EXPECT_EQ(lo, 0.0f);
  EXPECT_NEAR(hi, 1.0f, 1e-6);
}

TEST(Reinhard05, RefusesBadInput) {
  FloatImagePtr image = floatImage(2, 1, 3, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  FloatImagePtr lum = luminance(image.get());
  FloatImagePtr wide = floatImage(3, 1, 1, {0.1f, 0.2f, 0.3f});
  EXPECT_FALSE(reinhardCore(nullptr, lum.get(), 1, 0.3f, 0.5f, 0));
  EXPECT_FALSE(reinhardCore(image.get(), nullptr, 1, 0.3f, 0.5f, 0));
  EXPECT_FALSE(reinhardCore(image.get(), image.get(), 1, 0.3f, 0.5f, 0)) << "three channels";
  EXPECT_FALSE(reinhardCore(image.get(), wide.get(), 1, 0.3f, 0.5f, 0)) << "another size";
  EXPECT_EQ(image->pixels[0], 0.1f);
  EXPECT_EQ(applyReinhard05(nullptr, 1, 0.3f, 0.5f, 0), nullptr);
  PictureGuard grey(uniform(3, 3, {9}));
  EXPECT_EQ(applyReinhard05(grey.get(), 1, 0.3f, 0.5f, 0), nullptr);
}

}  // namespace
