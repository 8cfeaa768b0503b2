// Tests of the float working image and the three tone-mapping operators: exact constants
// and conversions, hand-checked results, refused input, mended faults, thread independence.
#include "tonemap/eclahe.h"
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"
#include "tonemap/operators.h"
#include "tonemap/reinhard05.h"

#include "imaging/image.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Fill = std::function<unsigned char(unsigned x, unsigned y, unsigned c)>;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

Fl_RGB_Image* picture(unsigned width, unsigned height, unsigned depth, const Fill& fill) {
  Fl_RGB_Image* p = newPicture(width, height, depth);
  unsigned char* bytes = mutablePixelsOf(p);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned c = 0; c < depth; ++c) *bytes++ = fill(x, y, c);
  return p;
}

Fl_RGB_Image* uniform(unsigned width, unsigned height, const Bytes& pixel) {
  return picture(width, height, static_cast<unsigned>(pixel.size()),
                 [&](unsigned, unsigned, unsigned c) { return pixel[c]; });
}

// A smooth gradient with deterministic noise, like a small photograph.
Fl_RGB_Image* photoLike(unsigned width, unsigned height, unsigned depth) {
  uint32_t seed = 2024;
  return picture(width, height, depth, [&](unsigned x, unsigned y, unsigned c) {
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int>(seed >> 28) - 8;
    const int base = c == 3 ? 255 - static_cast<int>(x * 255 / width)
                            : static_cast<int>((x * (c + 1) + y * (3 - c)) * 255 / (width + height) / 3);
    return static_cast<unsigned char>(std::min(255, std::max(0, base + noise)));
  });
}

Bytes bytesOf(const Fl_RGB_Image* p) {
  return Bytes(pixelsOf(p), pixelsOf(p) + pixelBytesOf(p));
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

FloatImagePtr floatImage(int width, int height, int channels, const std::vector<float>& samples) {
  FloatImagePtr image = newFloatImage(width, height, channels);
  std::copy(samples.begin(), samples.end(), image->pixels.get());
  return image;
}

// The result bytes of an operator run with 1, 2, 4 and all threads: they must all agree.
void expectSameBytesAtEveryThreadCount(const std::function<Fl_RGB_Image*()>& run) {
  const int all = omp_get_max_threads();
  Bytes first;
  for (int threads : {1, 2, 4, all}) {
    omp_set_num_threads(threads);
    PictureGuard result(run());
    ASSERT_NE(result.get(), nullptr);
    if (first.empty()) first = bytesOf(result.get());
    else EXPECT_EQ(bytesOf(result.get()), first) << threads << " threads";
  }
  omp_set_num_threads(all);
}

// ---------------------------------------------------------------------------------------
// Float working image

TEST(FloatImage, ByteScaleIsOneOver255InSinglePrecision) {
  EXPECT_EQ(bitsOf(floatpixel::byteScale), 0x3B808081u);
  EXPECT_EQ(floatpixel::byteScale, static_cast<float>(1.0 / 255.0));
}

TEST(FloatImage, EveryByteInEveryChannelSurvivesTheRoundTrip) {
  for (unsigned depth : {3u, 4u}) {
    PictureGuard source(picture(256, 2, depth, [](unsigned x, unsigned y, unsigned c) {
      return static_cast<unsigned char>(x + 67 * c + 101 * y);
    }));
    FloatImagePtr image = fromPicture(source.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->channels, static_cast<int>(depth));
    const unsigned char* bytes = pixelsOf(source.get());
    for (size_t i = 0; i < image->sampleCount(); ++i)
      ASSERT_EQ(image->pixels[i], static_cast<float>(bytes[i]) * floatpixel::byteScale);
    PictureGuard back(toPicture(image.get()));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back.get()->d(), static_cast<int>(depth));
    EXPECT_EQ(back.get()->alloc_array, 0);
    EXPECT_EQ(bytesOf(back.get()), bytesOf(source.get()));
  }
}

TEST(FloatImage, RefusesMissingEmptyGreyAndOversizedPictures) {
  unsigned char pixel[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    int width, height, depth;
  };
  const Case cases[] = {
      {"depth 1", 1, 1, 1},
      {"depth 2", 1, 1, 2},
      {"width 0", 0, 1, 3},
      {"height 0", 1, 0, 3},
      {"negative width", -1, 1, 3},
      // 65537 × 65536 × 4 is 2^34 + 2^18: in 32 bits only 2^18 bytes would be allocated.
      {"sample count beyond 32 bits", 65537, 65536, 4},
      {"beyond the picture limit", 46341, 46341, 3},
  };
  EXPECT_EQ(fromPicture(nullptr), nullptr);
  for (const Case& c : cases) {
    Fl_RGB_Image fake(pixel, c.width, c.height, c.depth, 0);
    EXPECT_EQ(fromPicture(&fake), nullptr) << c.what;
    if (c.depth >= 3) {
      EXPECT_EQ(newFloatImage(c.width, c.height, c.depth), nullptr) << c.what;
    }
  }
  EXPECT_NE(newFloatImage(2, 2, 3), nullptr);
  Fl_RGB_Image noBuffer(static_cast<const unsigned char*>(nullptr), 2, 2, 3, 0);
  EXPECT_EQ(fromPicture(&noBuffer), nullptr);
  EXPECT_EQ(luminance(nullptr), nullptr);
  EXPECT_EQ(toPicture(nullptr), nullptr);
  FloatImagePtr lum = floatImage(1, 1, 1, {0.5f});
  EXPECT_EQ(luminance(lum.get()), nullptr) << "a one-channel image has no luminance";
}

TEST(FloatImage, ToByteThresholds) {
  const struct {
    float value;
    unsigned char byte;
  } cases[] = {
      {1.0f, 255}, {1.5f, 255}, {inf, 255}, {nan, 255},     {0.0f, 0},
      {-0.0f, 0},  {-0.5f, 0},  {-inf, 0},  {0.5f / 255.0f, 1}, {0.49f / 255.0f, 0},
      {0.5f, 128}, {254.4f / 255.0f, 254}, {0.9999f, 255},
  };
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.value);
  FloatImagePtr image = floatImage(static_cast<int>(samples.size()), 1, 1, samples);
  PictureGuard bytes(toPicture(image.get()));
  ASSERT_NE(bytes.get(), nullptr);
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(pixelsOf(bytes.get())[i], cases[i].byte) << "value " << cases[i].value;
}

TEST(FloatImage, LuminanceOfBlackWhitePrimariesAndOddValues) {
  FloatImagePtr image = floatImage(6, 1, 4,
                                   {0, 0, 0, 1,        1, 1, 1, 0,        1, 0, 0, 0,
                                    0, 1, 0, 0,        -1, -1, -1, 0,     nan, 0, 0, 0});
  FloatImagePtr lum = luminance(image.get());
  ASSERT_NE(lum, nullptr);
  EXPECT_EQ(lum->channels, 1);
  const float expected[] = {0.0f, 1.0f, 0.2126f, 0.7152f, 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lum->pixels[i], expected[i]) << "pixel " << i;
}

TEST(FloatImage, BlackPixelYxyConstants) {
  FloatImagePtr image = floatImage(1, 1, 4, {0, 0, 0, 0.25f});
  rgbToYxy(image.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(image->pixels[i], 0.0f);
  yxyToRgb(image.get());
  EXPECT_EQ(image->pixels[0], 2.7423594e-6f);
  EXPECT_EQ(image->pixels[1], -9.2768863e-7f);
  EXPECT_EQ(image->pixels[2], 1.1126016e-6f);
  EXPECT_EQ(image->pixels[3], 0.25f) << "the fourth sample is left alone";
  PictureGuard bytes(toPicture(image.get()));
  EXPECT_EQ(bytesOf(bytes.get()), (Bytes{0, 0, 0, 64}));
}

TEST(FloatImage, WhiteHasTheD65Chromaticity) {
  FloatImagePtr image = floatImage(1, 1, 3, {1, 1, 1});
  rgbToYxy(image.get());
  EXPECT_NEAR(image->pixels[0], 1.0, 1e-6);
  EXPECT_NEAR(image->pixels[1], 0.3127, 1e-4);
  EXPECT_NEAR(image->pixels[2], 0.3290, 1e-4);
}

TEST(FloatImage, YxyRoundTripGivesBackEveryByteColour) {
  // Every colour once: 4096 × 4096 pixels, red and green across, blue down and across.
  PictureGuard source(newPicture(4096, 4096, 3));
  unsigned char* bytes = mutablePixelsOf(source.get());
  for (uint32_t colour = 0; colour < (1u << 24); ++colour, bytes += 3) {
    bytes[0] = static_cast<unsigned char>(colour >> 16);
    bytes[1] = static_cast<unsigned char>(colour >> 8);
    bytes[2] = static_cast<unsigned char>(colour);
  }
  FloatImagePtr image = fromPicture(source.get());
  rgbToYxy(image.get());
  yxyToRgb(image.get());
  PictureGuard back(toPicture(image.get()));
  EXPECT_EQ(bytesOf(back.get()), bytesOf(source.get()));
}

// ---------------------------------------------------------------------------------------
// Log mapping

TEST(LogMapping, GammaCurveBranches) {
  const struct {
    float gamma;
    bool active;
    float slope, threshold;
  } cases[] = {
      {1.0f, false, 0, 0},     {nan, false, 0, 0},          {2.0f, true, 4.5f, 0.018f},
      {2.05f, true, 4.5f, 0.018f}, {2.2f, true, 3.0f, 0.012f}, {1.8f, true, 3.0f, 0.012f},
      {1.9f, true, 6.0f, 0.024f},  {0.0f, true, 0.3f, 0.0012f}, {-1.0f, true, 0.2f, 0.0008f},
      {4.0f, true, 0.3f, 0.0012f},
  };
  for (const auto& c : cases) {
    const GammaCurve curve = gammaCurve(c.gamma);
    EXPECT_EQ(curve.active, c.active) << "gamma " << c.gamma;
    if (!c.active) continue;
    EXPECT_NEAR(curve.slope, c.slope, 2e-6 * c.slope) << "gamma " << c.gamma;
    EXPECT_NEAR(curve.threshold, c.threshold, 2e-6 * c.threshold) << "gamma " << c.gamma;
    EXPECT_EQ(curve.exponent, 0.9f / c.gamma);
  }
}

TEST(LogMapping, GammaCurveSamples) {
  const GammaCurve paper = gammaCurve(2.2f);
  EXPECT_EQ(applyGammaCurve(paper, 0.01f), 0.01f * paper.slope) << "linear below the threshold";
  const double power = std::pow(0.5, 0.9 / 2.2) * 1.099 - 0.099;
  EXPECT_NEAR(applyGammaCurve(paper, 0.5f), power, 1e-6) << "a mid-tone stays a mid-tone";
  EXPECT_LT(applyGammaCurve(paper, 0.5f), 0.8f);
  for (float gamma : {-10.0f, -1.0f, 0.0f, 0.5f, 1.5f, 2.0f, 2.2f, 10.0f}) {
    const GammaCurve curve = gammaCurve(gamma);
    EXPECT_EQ(applyGammaCurve(curve, 0.0f), 0.0f) << "gamma " << gamma;
    EXPECT_EQ(floatpixel::toByte(applyGammaCurve(curve, 1.0f)), 255) << "gamma " << gamma;
  }
  EXPECT_LT(applyGammaCurve(gammaCurve(0.0f), 0.5f), 0.0f) << "an infinite exponent";
  EXPECT_GE(applyGammaCurve(gammaCurve(-2.0f), 0.5f), 1.0f) << "a negative exponent";
}

// A grey picture keeps grey chromaticity, so each output grey is 255 × the mapped
// luminance, worked out here in double from the formulas of Drago's fast mapping.
Bytes referenceLogMappingOfGreys(const Bytes& greys, double exposureStops) {
  std::vector<double> y;
  double lmax = 0, logSum = 0;
  for (unsigned char g : greys) {
    y.push_back(g / 255.0);
    lmax = std::max(lmax, y.back());
    logSum += std::log(y.back() + 2.3e-5);
  }
  const double lavg = std::exp(logSum / static_cast<double>(greys.size()));
  const double range = lmax / lavg;
  const double b = std::log(0.85) / std::log(0.5);
  Bytes out;
  for (double v : y) {
    const double yw = v / lavg * std::pow(2.0, exposureStops);
    const double l = yw < 1 ? (6 + yw) * yw / (4 * yw + 6)
                   : yw < 2 ? (0.7662 * yw + 6) * yw / (3.7658 * yw + 5.9897)
                            : std::log(yw + 1);
    const double mapped = l / (std::log10(range + 1) * std::log(2 + 8 * std::pow(yw / range, b)));
    out.push_back(static_cast<unsigned char>(std::lround(std::min(1.0, mapped) * 255)));
  }
  return out;
}

TEST(LogMapping, GreysMatchAnIndependentReference) {
  const Bytes greys = {0, 10, 40, 90, 128, 170, 220, 255};
  for (double stops : {0.0, 1.0, -1.5}) {
    PictureGuard source(picture(static_cast<unsigned>(greys.size()), 1, 3,
                                [&](unsigned x, unsigned, unsigned) { return greys[x]; }));
    PictureGuard result(applyLogMapping(source.get(), 1.0f, static_cast<float>(stops)));
    ASSERT_NE(result.get(), nullptr);
    const Bytes expected = referenceLogMappingOfGreys(greys, stops);
    for (size_t i = 0; i < greys.size(); ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixelsOf(result.get())[i * 3 + c], expected[i], 1)
            << "grey " << int(greys[i]) << " at " << stops << " stops";
  }
}

// The operator fuses the working image's steps into passes over the bytes; the plain
// sequence of whole-image steps must give the same bytes. 0 stops is a factor of exactly 1.
TEST(LogMapping, FusedPassesMatchTheWholeImageSteps) {
  const struct {
    float gamma, stops, factor;
  } cases[] = {{1.0f, 0.0f, 1.0f}, {2.2f, 1.0f, 2.0f}, {0.5f, -2.0f, 0.25f}, {-1.0f, 0.0f, 1.0f}};
  for (unsigned depth : {3u, 4u}) {
    PictureGuard source(photoLike(40, 30, depth));
    for (const auto& c : cases) {
      FloatImagePtr image = fromPicture(source.get());
      rgbToYxy(image.get());
      double logSum = 0;
      float lmax = 0;
      for (size_t i = 0; i < image->pixelCount(); ++i) {
        const float y = image->pixels[i * depth];
        lmax = std::max(lmax, y);
        logSum += std::log(static_cast<double>(y + 2.3e-5f));
      }
      const float lavg = static_cast<float>(std::exp(logSum / (40.0 * 30.0)));
      adaptiveLogMap(image.get(), lmax, lavg, 0.85f, c.factor);
      yxyToRgb(image.get());
      const GammaCurve curve = gammaCurve(c.gamma);
      for (size_t i = 0; i < image->sampleCount() && curve.active; ++i)
        image->pixels[i] = applyGammaCurve(curve, image->pixels[i]);
      PictureGuard expected(toPicture(image.get()));
      PictureGuard result(applyLogMapping(source.get(), c.gamma, c.stops));
      EXPECT_EQ(bytesOf(result.get()), bytesOf(expected.get())) << "gamma " << c.gamma << " depth " << depth;
    }
  }
}

TEST(LogMapping, PaperGammaKeepsMidTones) {
  // With the curve's slope and threshold multiplied instead of divided, 2.2 whitened them.
  PictureGuard source(picture(64, 1, 3, [](unsigned x, unsigned, unsigned) {
    return static_cast<unsigned char>(x * 2 + 20);
  }));
  PictureGuard result(applyLogMapping(source.get(), 2.2f, 0.0f));
  ASSERT_NE(result.get(), nullptr);
  const unsigned char* out = pixelsOf(result.get());
  int white = 0;
  for (unsigned x = 0; x < 64; ++x) white += out[x * 3] == 255;
  EXPECT_LE(white, 4) << "only the brightest pixels, which the mapping itself takes near 1";
  EXPECT_GT(out[32 * 3], 100);
  EXPECT_LT(out[32 * 3], 240);
  for (unsigned x = 1; x < 64; ++x) EXPECT_GE(out[x * 3], out[(x - 1) * 3]) << "monotonic";
}

TEST(LogMapping, AllBlackStaysBlackAndAlphaFollowsTheCurve) {
  for (float gamma : {1.0f, 2.2f, 0.0f, -3.0f, 0.5f}) {
    PictureGuard source(picture(4, 2, 4, [](unsigned x, unsigned, unsigned c) {
      return static_cast<unsigned char>(c < 3 ? 0 : x * 85);
    }));
    PictureGuard result(applyLogMapping(source.get(), gamma, 0.0f));
    ASSERT_NE(result.get(), nullptr);
    const GammaCurve curve = gammaCurve(gamma);
    const unsigned char* out = pixelsOf(result.get());
    for (unsigned i = 0; i < 8; ++i) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[i * 4 + c], 0) << "gamma " << gamma;
      const float alpha = floatpixel::fromByte(static_cast<unsigned char>((i % 4) * 85));
      const unsigned char expected = floatpixel::toByte(curve.active ? applyGammaCurve(curve, alpha) : alpha);
      EXPECT_EQ(out[i * 4 + 3], expected) << "gamma " << gamma;
    }
  }
}

TEST(LogMapping, UniformGreyGivesUniformResult) {
  for (unsigned char grey : {1, 60, 200, 255}) {
    PictureGuard source(uniform(7, 5, {grey, grey, grey, 77}));
    PictureGuard result(applyLogMapping(source.get(), 2.2f, 0.5f));
    const Bytes out = bytesOf(result.get());
    for (size_t i = 4; i < out.size(); ++i) EXPECT_EQ(out[i], out[i % 4]) << "grey " << int(grey);
  }
}

TEST(LogMapping, RefusesBadSourcesAndLeavesTheSourceAlone) {
  EXPECT_EQ(applyLogMapping(nullptr, 1.0f, 0.0f), nullptr);
  PictureGuard grey(uniform(3, 3, {9, 9}));
  EXPECT_EQ(applyLogMapping(grey.get(), 1.0f, 0.0f), nullptr);
  PictureGuard source(photoLike(20, 10, 3));
  const Bytes before = bytesOf(source.get());
  PictureGuard result(applyLogMapping(source.get(), 2.2f, 1.0f));
  EXPECT_EQ(bytesOf(source.get()), before);
}

// ---------------------------------------------------------------------------------------
// Reinhard 2005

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
      {1.0, 0.3, 0.5, 0.0},  // the defaults: the general loop without channel averages
      {0.5, 0.7, 0.2, 0.6},  // the general loop with channel averages
      {1.0, 0.4, 1.0, 0.0},  // the simple loop, alpha included
      {-1.0, 0.5, 1.0, 1.0}, // no statistics: Ia = v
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
      EXPECT_NEAR(out[i], expected[i], 1) << "sample " << i << " with a = " << r.a << ", k = " << r.k;
  }
}

// The operator reads samples and luminance straight from the bytes; the working image's
// steps with reinhardCore must give the same bytes.
TEST(Reinhard05, FusedPassesMatchTheWholeImageSteps) {
  const ReinhardParams cases[] = {{1.0, 0.3, 0.5, 0.0}, {0.5, 0.0, 0.3, 0.7}, {1.0, 0.6, 1.0, 0.0},
                                  {-1.0, 0.5, 1.0, 1.0}, {2.0, 0.0, 0.0, 1.0}};
  for (unsigned depth : {3u, 4u}) {
    PictureGuard source(photoLike(37, 23, depth));
    for (const ReinhardParams& r : cases) {
      const float p = float(r.p), q = float(r.q), a = float(r.a), k = float(r.k);
      FloatImagePtr image = fromPicture(source.get());
      FloatImagePtr lum = luminance(image.get());
      ASSERT_TRUE(reinhardCore(image.get(), lum.get(), p, q, a, k));
      PictureGuard expected(toPicture(image.get()));
      PictureGuard result(applyReinhard05(source.get(), p, q, a, k));
      EXPECT_EQ(bytesOf(result.get()), bytesOf(expected.get())) << "a " << a << " k " << k << " depth " << depth;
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
  mutablePixelsOf(source.get())[0] = mutablePixelsOf(source.get())[1] = mutablePixelsOf(source.get())[2] = 0;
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
    PictureGuard result(applyReinhard05(black.get(), float(r.p), float(r.q), float(r.a), float(r.k)));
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

// ---------------------------------------------------------------------------------------
// eCLAHE

TEST(Eclahe, ClipLimit) {
  const struct {
    float clip, npix;
    uint32_t limit;
  } cases[] = {
      {1.9f, 320 * 240, 570},  // the defaults on 640 × 480
      {1.05f, 25600, 110},     // just above 1 counts as 1.1
      {1.1f, 25600, 110},
      {0.0f, 25600, 16384},
      {-2.0f, 25600, 16384},
      {1.1f, 10, 1},           // never below 1
      {1e30f, 1e6f, UINT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(clipLimit(c.clip, c.npix, 256), c.limit) << "clip " << c.clip;
}

TEST(Eclahe, ClipHistogramHandWorked) {
  const struct {
    const char* what;
    std::vector<uint32_t> before;
    uint32_t limit;
    std::vector<uint32_t> after;
  } cases[] = {
      {"spread and walk", {10, 0, 0, 2}, 4, {4, 2, 2, 4}},
      {"a bin just under the limit takes only its own gap off the excess", {9, 4, 0, 0}, 4, {4, 4, 3, 1}},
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

// The redistribution exactly as first written: every walk visits every step-th bin.
void referenceClip(std::vector<uint32_t>& h, uint32_t limit) {
  const unsigned bins = static_cast<unsigned>(h.size());
  uint32_t excess = 0;
  for (uint32_t v : h) excess += static_cast<int32_t>(v - limit) > 0 ? v - limit : 0;
  const uint32_t increment = excess / bins, upper = limit - increment;
  for (uint32_t& v : h) {
    if (v > limit) v = limit;
    else if (v > upper) excess -= v - upper, v = limit;
    else v += increment, excess -= increment;
  }
  while (excess > 0) {
    const uint32_t before = excess;
    for (unsigned start = 0; start < bins && excess > 0; ++start)
      for (unsigned i = start; i < bins && excess > 0; i += std::max(bins / excess, 1u))
        if (h[i] < limit) ++h[i], --excess;
    if (excess == before) break;
  }
}

TEST(Eclahe, ClipHistogramWalksLikeTheWalkOverEveryBin) {
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    const unsigned bins = round % 3 == 0 ? 256 : 1 + next() % 40;
    const uint32_t limit = 1 + next() % 200;
    std::vector<uint32_t> h(bins);
    for (uint32_t& v : h) v = next() % 4 == 0 ? next() % (limit * 8) : next() % (limit + 1);
    std::vector<uint32_t> expected = h;
    referenceClip(expected, limit);
    clipHistogram(h.data(), bins, limit);
    ASSERT_EQ(h, expected) << "round " << round;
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
  interpolateBlock(thirds, 3, ten.data(), right.data(), ten.data(), right.data(), 3, 1, table, 0, 1);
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
      const uint64_t sum = uint64_t(wu) * (wl * maps[u * nx + l][t] + (sx - wl) * maps[u * nx + r][t]) +
                           uint64_t(sy - wu) * (wl * maps[d * nx + l][t] + (sx - wl) * maps[d * nx + r][t]);
      out[y * w + x] = static_cast<unsigned char>(sum / (uint64_t(sx) * sy));
    }
  return out;
}

TEST(Eclahe, MatchesAPixelByPixelReference) {
  const struct {
    unsigned w, h, nx, ny;
  } cases[] = {{8, 12, 2, 3}, {16, 8, 4, 2}, {12, 12, 3, 3}, {1024, 8, 2, 2}};  // the last: wide blocks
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

TEST(Eclahe, OddRegionWidthWalkLeavesTheSkippedValues) {
  // 6 × 4 with 2 × 2 regions of 3 × 2: each band covers 5 of 6 values per row and starts
  // one value earlier than the last, so positions 10, 21, 22 and 23 are never walked.
  PictureGuard source(picture(6, 4, 3, [](unsigned x, unsigned y, unsigned c) {
    return static_cast<unsigned char>(c == 0 ? 10 + 9 * (y * 6 + x) : 50);
  }));
  PictureGuard result(applyEclahe(source.get(), 2, 2, 0.0f));
  const Bytes in = bytesOf(source.get()), out = bytesOf(result.get());
  int changed = 0;
  for (unsigned i = 0; i < 24; ++i) {
    const bool skipped = i == 10 || i >= 21;
    if (skipped) {
      EXPECT_EQ(out[i * 3], in[i * 3]) << "position " << i;
    } else {
      changed += out[i * 3] != in[i * 3];
    }
  }
  EXPECT_GT(changed, 10);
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
            for (size_t i = c; i < in.size(); i += 3) lo = std::min(lo, in[i]), hi = std::max(hi, in[i]);
            for (size_t i = c; i < out.size(); i += 3)
              ASSERT_TRUE(out[i] >= lo && out[i] <= hi) << w << " x " << h << " / " << across << " x " << down;
          }
        }
}

TEST(Eclahe, DefaultsOnSixFortyByFourEighty) {
  PictureGuard source(photoLike(640, 480, 3));
  PictureGuard result(applyEclahe(source.get(), 2, 2, 1.9f));
  ASSERT_NE(result.get(), nullptr);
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

// ---------------------------------------------------------------------------------------
// The shared entry

TEST(Operators, ParameterCountsAndDefaults) {
  const struct {
    int mode, count;
    std::vector<float> defaults;
  } cases[] = {
      {modeLogMapping, 2, {1.0f, 0.0f}},
      {modeReinhard05, 4, {1.0f, 0.3f, 0.5f, 0.0f}},
      {modeEclahe, 3, {2.0f, 2.0f, 1.9f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(operatorParamCount(c.mode), c.count);
    float values[4] = {-7, -7, -7, -7};
    ASSERT_TRUE(operatorDefaults(c.mode, values));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(values[i], i < c.count ? c.defaults[i] : -7.0f) << "mode " << c.mode << " value " << i;
  }
  for (int mode : {-1, 3, 100}) {
    float values[4] = {-7, -7, -7, -7};
    EXPECT_EQ(operatorParamCount(mode), 0);
    EXPECT_FALSE(operatorDefaults(mode, values));
    EXPECT_EQ(values[0], -7.0f);
  }
}

TEST(Operators, DispatchAsTheApplyButtonDoes) {
  PictureGuard source(photoLike(24, 16, 3));
  const float log[4] = {2.2f, 0.5f, 9, 9}, reinhard[4] = {0.5f, 0.4f, 0.7f, 0.2f};
  PictureGuard viaLog(applyOperator(modeLogMapping, source.get(), log));
  PictureGuard directLog(applyLogMapping(source.get(), 2.2f, 0.5f));
  EXPECT_EQ(bytesOf(viaLog.get()), bytesOf(directLog.get()));
  PictureGuard viaReinhard(applyOperator(modeReinhard05, source.get(), reinhard));
  PictureGuard directReinhard(applyReinhard05(source.get(), 0.5f, 0.4f, 0.7f, 0.2f));
  EXPECT_EQ(bytesOf(viaReinhard.get()), bytesOf(directReinhard.get()));
  for (int mode : {-1, 3}) EXPECT_EQ(applyOperator(mode, source.get(), log), nullptr);
}

TEST(Operators, RegionCountsTruncateTowardZeroWithoutUndefinedCasts) {
  PictureGuard source(photoLike(512, 16, 3));
  const struct {
    float across, down;
    int sameAcross, sameDown;
  } cases[] = {
      {8.9f, 4.5f, 8, 4},     {-3.7f, 2.0f, -3, 2},  {nan, 2.0f, 0, 2},
      {1e10f, 2.0f, 256, 2},  {-1e10f, 2.0f, 256, 2}, {2.0f, inf, 2, 256},
  };
  for (const auto& c : cases) {
    const float params[4] = {c.across, c.down, 1.9f, 0.0f};
    PictureGuard via(applyOperator(modeEclahe, source.get(), params));
    PictureGuard direct(applyEclahe(source.get(), c.sameAcross, c.sameDown, 1.9f));
    EXPECT_EQ(bytesOf(via.get()), bytesOf(direct.get())) << c.across << " x " << c.down;
  }
}

TEST(Operators, ResultBytesDoNotDependOnTheThreadCount) {
  // More pixels than one block of the ordered sums, and sizes that split unevenly.
  PictureGuard source(photoLike(336, 210, 4));
  const Fl_RGB_Image* s = source.get();
  expectSameBytesAtEveryThreadCount([s] { return applyLogMapping(s, 1.0f, 0.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyLogMapping(s, 2.2f, 1.5f); });
  expectSameBytesAtEveryThreadCount([s] { return applyReinhard05(s, 1.0f, 0.3f, 0.5f, 0.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyReinhard05(s, 0.5f, 0.0f, 0.3f, 0.7f); });
  expectSameBytesAtEveryThreadCount([s] { return applyReinhard05(s, 1.0f, 0.6f, 1.0f, 0.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyEclahe(s, 2, 2, 1.9f); });
  expectSameBytesAtEveryThreadCount([s] { return applyEclahe(s, 7, 5, 3.0f); });
}

}  // namespace
