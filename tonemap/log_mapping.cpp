// Drago's adaptive logarithmic mapping in its fast rational form, on the luminance of the
// (Y, x, y) working image, and the gamma curve that follows it.
#include "tonemap/log_mapping.h"

#include "tonemap/ordered_sum.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float logOffset = 2.3e-5f;  // keeps ln away from 0 for black pixels
constexpr float fixedBias = 0.85f;
constexpr double ln2 = 0.6931471805599453;

struct LuminanceStats {
  float largest;
  double logAverage;
};

// Lmax and the log-average of channel 0; a negative luminance counts as 0.
LuminanceStats statistics(const FloatImage& image) {
  const float* p = image.pixels.get();
  const int64_t c = image.channels;
  const auto totals = orderedTotals<2>(static_cast<int64_t>(image.pixelCount()),
                                       [p, c](int64_t i, double* out) {
                                         const float y = p[i * c];
                                         const float clamped = y > 0.0f ? y : 0.0f;
                                         out[0] = std::log(static_cast<double>(clamped + logOffset));
                                         out[1] = clamped;
                                       });
  const double pixels = static_cast<double>(image.width) * static_cast<double>(image.height);
  return {static_cast<float>(totals[1].largest), std::exp(totals[0].sum / pixels)};
}

// The rational approximation of ln(1 + x) below 2 that makes the mapping fast.
double fastLog1p(double x) {
  if (x < 1.0) return ((6.0 + x) * x) / (x * 4.0 + 6.0);
  if (x < 2.0) return ((0.7662 * x + 6.0) * x) / (x * 3.7658 + 5.9897);
  return std::log(x + 1.0);
}

void applyCurve(FloatImage* image, const GammaCurve& curve) {
  float* p = image->pixels.get();
  const int64_t n = static_cast<int64_t>(image->sampleCount());
#pragma omp parallel for schedule(static) if (worthThreads(n))
  for (int64_t i = 0; i < n; ++i) p[i] = applyGammaCurve(curve, p[i]);
}

}  // namespace

bool adaptiveLogMap(FloatImage* image, float lmax, float lavg, float bias, float exposureFactor) {
  // −1.4426954091025452 is 1 / (−0.693147 in single precision); 0.2344… is the bias 0.85.
  const double biasExponent =
      bias != 0.0f ? std::log(static_cast<double>(bias)) * -1.4426954091025452 : 0.23446527301218423;
  const double range = static_cast<double>(lmax / lavg);
  const double divider = std::log10(range + 1.0);
  const double inverse = 1.0 / range;
  const float scale = 1.0f / lavg;
  const double e = exposureFactor;
  return forEachPixel(image, [=](float* p) {
    const double yw = static_cast<double>(p[0] * scale) * e;
    const double interp = std::log(std::pow(inverse * yw, biasExponent) * 8.0 + 2.0);
    p[0] = static_cast<float>(fastLog1p(yw) / (interp * divider));
  });
}

GammaCurve gammaCurve(float gamma) {
  GammaCurve curve;
  curve.active = gamma < 1.0f || gamma > 1.0f;  // a non-number skips the curve too
  if (!curve.active) return curve;
  // The published curve divides its base slope and threshold by k; near 2 they stay.
  curve.slope = 4.5f;
  curve.threshold = 0.018f;
  if (gamma >= 2.1f || gamma <= 1.9f) {
    const float k = (gamma >= 2.1f ? gamma - 2.0f : 2.0f - gamma) * 7.5f;
    curve.slope = 4.5f / k;
    curve.threshold = 0.018f / k;
  }
  curve.exponent = 0.9f / gamma;
  return curve;
}

float applyGammaCurve(const GammaCurve& curve, float v) {
  if (curve.threshold >= v) return v * curve.slope;
  return static_cast<float>(std::pow(static_cast<double>(v), static_cast<double>(curve.exponent)) *
                                static_cast<double>(1.099f) -
                            static_cast<double>(0.099f));
}

Fl_RGB_Image* applyLogMapping(const Fl_RGB_Image* source, float gamma, float exposure) {
  if (!source) return nullptr;
  FloatImagePtr image = fromPicture(source);
  if (!image) return nullptr;
  rgbToYxy(image.get());
  const LuminanceStats stats = statistics(*image);
  const float exposureFactor = static_cast<float>(std::exp(static_cast<double>(exposure) * ln2));
  if (stats.largest > 0.0f) {
    adaptiveLogMap(image.get(), stats.largest, static_cast<float>(stats.logAverage), fixedBias,
                   exposureFactor);
    yxyToRgb(image.get());
  } else {
    // An all-black picture has nothing to map (the mapping would be 0 / 0): it stays black.
    forEachPixel(image.get(), [](float* p) { p[0] = p[1] = p[2] = 0.0f; });
  }
  const GammaCurve curve = gammaCurve(gamma);
  if (curve.active) applyCurve(image.get(), curve);
  return toPicture(image.get());
}
