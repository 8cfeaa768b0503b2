// The log-mapping operator: its gamma curve, greys against an independent reference, fused
// passes and the plain form giving the same bytes, black, uniform and refused sources.
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"

#include "tests/tonemap/reference_operators.h"
#include "tests/tonemap/tonemap_fixtures.h"

#include <cmath>
#include <vector>

namespace {

using namespace tonemapfixtures;
// Found before the C library's nan, which the using-directive alone leaves beside it.
using tonemapfixtures::nan;

TEST(LogMapping, GammaCurveBranches) {
  const struct {
    float gamma;
    bool active;
    float slope, threshold;
  } cases[] = {
      {1.0f, false, 0, 0},         {nan, false, 0, 0},          {2.0f, true, 4.5f, 0.018f},
      {2.05f, true, 4.5f, 0.018f}, {2.2f, true, 3.0f, 0.012f},  {1.8f, true, 3.0f, 0.012f},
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
    const double l = yw < 1   ? (6 + yw) * yw / (4 * yw + 6)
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
      EXPECT_EQ(bytesOf(result.get()), bytesOf(expected.get()))
          << "gamma " << c.gamma << " depth " << depth;
    }
  }
}

TEST(LogMapping, MatchesTheStepByStepReference) {
  const struct {
    float gamma, stops;
  } cases[] = {{1.0f, 0.0f},   {2.0f, 0.0f},  {2.2f, 0.0f},  {2.1f, 1.0f},   {1.9f, -1.0f},
               {1.8f, 0.5f},   {0.0f, 0.0f},  {-1.0f, 0.0f}, {-10.0f, 2.0f}, {0.5f, 0.0f},
               {10.0f, -3.0f}, {2.2f, 12.0f}, {nan, 0.0f}};
  for (const Sample& sample : literalSamples()) {
    PictureGuard source(sample.make());
    for (const auto& c : cases) {
      PictureGuard result(applyLogMapping(source.get(), c.gamma, c.stops));
      ASSERT_NE(result.get(), nullptr);
      EXPECT_EQ(bytesOf(result.get()), reference::logMapping(source.get(), c.gamma, c.stops))
          << sample.what << ", gamma " << c.gamma << ", " << c.stops << " stops";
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
      const unsigned char expected =
          floatpixel::toByte(curve.active ? applyGammaCurve(curve, alpha) : alpha);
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

}  // namespace
