// Drago's adaptive logarithmic mapping in its fast rational form, on the luminance of the
// (Y, x, y) working image, and the gamma curve that follows it.
#include "tonemap/log_mapping.h"

#include "tonemap/ordered_sum.h"

#include "imaging/image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr float logOffset = 2.3e-5f;  // keeps ln away from 0 for black pixels
constexpr float fixedBias = 0.85f;
constexpr double ln2 = 0.6931471805599453;

// The rational approximation of ln(1 + x) below 2 that makes the mapping fast.
double fastLog1p(double x) {
  if (x < 1.0) return ((6.0 + x) * x) / (x * 4.0 + 6.0);
  if (x < 2.0) return ((0.7662 * x + 6.0) * x) / (x * 3.7658 + 5.9897);
  return std::log(x + 1.0);
}

// The mapping of one luminance, with everything that depends only on the picture
// worked out once.
class LogMapper {
public:
  LogMapper(float lmax, float lavg, float bias, float exposureFactor) {
    // −1.4426954091025452 is 1 / (−0.693147 in single precision); 0.2344… is the bias 0.85.
    biasExponent_ = bias != 0.0f ? std::log(static_cast<double>(bias)) * -1.4426954091025452
                                 : 0.23446527301218423;
    const double range = static_cast<double>(lmax / lavg);
    divider_ = std::log10(range + 1.0);
    inverse_ = 1.0 / range;
    scale_ = 1.0f / lavg;
    exposure_ = exposureFactor;
  }

  float operator()(float y) const {
    const double yw = static_cast<double>(y * scale_) * exposure_;
    const double interp = std::log(std::pow(inverse_ * yw, biasExponent_) * 8.0 + 2.0);
    return static_cast<float>(fastLog1p(yw) / (interp * divider_));
  }

private:
  double biasExponent_, divider_, inverse_, exposure_;
  float scale_;
};

struct LuminanceStats {
  float largest;
  float logAverage;
};

// Lmax and the log-average of the pictures's luminance Y (a negative Y counts as 0), read
// straight from the bytes: the same values the working image would hold.
LuminanceStats statistics(const unsigned char* bytes, int64_t n, int channels) {
  const floatpixel::ByteTables& tables = floatpixel::byteTables();
  const auto totals = orderedTotals<2>(
      n,
      [=, &tables](int64_t i, double* out) {
        const float luminance = tables.yxyLuminance(bytes + i * channels);
        const float y = luminance > 0.0f ? luminance : 0.0f;
        out[0] = std::log(static_cast<double>(y + logOffset));
        out[1] = y;
      },
      [=](int64_t i) { return floatpixel::sameColour(bytes + i * channels, bytes + (i - 1) * channels); });
  return {static_cast<float>(totals.largest[1]),
          static_cast<float>(std::exp(totals.sum[0] / static_cast<double>(n)))};
}

}  // namespace

bool adaptiveLogMap(FloatImage* image, float lmax, float lavg, float bias, float exposureFactor) {
  const LogMapper map(lmax, lavg, bias, exposureFactor);
  return forEachPixel(image, [&map](float* p) { p[0] = map(p[0]); });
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
  if (pixelBytesOf(source) == 0 || source->d() < 3 || source->d() > 4) return nullptr;
  const int channels = source->d();
  const int64_t n = int64_t{source->w()} * source->h();
  const unsigned char* in = pixelsOf(source);
  const LuminanceStats stats = statistics(in, n, channels);
  const float exposureFactor = static_cast<float>(std::exp(static_cast<double>(exposure) * ln2));
  // An all-black picture has nothing to map (the mapping would be 0 / 0): it stays black.
  const bool black = !(stats.largest > 0.0f);
  const LogMapper map(black ? 1.0f : stats.largest, stats.logAverage, fixedBias, exposureFactor);
  const GammaCurve curve = gammaCurve(gamma);
  Fl_RGB_Image* result = newPicture(static_cast<unsigned>(source->w()),
                                    static_cast<unsigned>(source->h()), static_cast<unsigned>(channels));
  if (!result) return nullptr;
  unsigned char* out = mutablePixelsOf(result);
  const floatpixel::ByteTables& tables = floatpixel::byteTables();
  // The working image's steps fused per pixel: bytes, (Y, x, y), mapped Y, RGB, gamma and
  // bytes again, each exactly as its whole-image form; no float image is kept. A pixel's
  // result depends on its own bytes alone, so a pixel equal to the one before it (runs of
  // one colour are common in photographs) takes that one's result; the first pixel of a
  // stretch is always computed, as its neighbour belongs to another thread.
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(static_cast<size_t>(n) * 64))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t end = std::min(n, (s + 1) * pixelStretch);
    for (int64_t i = s * pixelStretch; i < end; ++i) {
      const unsigned char* pixel = in + i * channels;
      unsigned char* o = out + i * channels;
      if (i > s * pixelStretch && floatpixel::samePixel(pixel, pixel - channels, channels)) {
        std::memcpy(o, o - channels, static_cast<size_t>(channels));
        continue;
      }
      float p[4];
      tables.toYxy(pixel, p);
      if (channels == 4) p[3] = floatpixel::fromByte(pixel[3]);
      if (black) {
        p[0] = p[1] = p[2] = 0.0f;
      } else {
        p[0] = map(p[0]);
        floatpixel::toRgb(p);
      }
      for (int j = 0; j < channels; ++j)
        o[j] = floatpixel::toByte(curve.active ? applyGammaCurve(curve, p[j]) : p[j]);
    }
  }
  return result;
}
