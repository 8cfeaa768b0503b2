// Reinhard's 2005 photoreceptor operator on the float working image: picture statistics
// and key, the simple and the general adaptation loops, and the final normalisation.
#include "tonemap/reinhard05.h"

#include "tonemap/ordered_sum.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float logOffset = 2.3e-5f;  // keeps ln away from 0 for black pixels
constexpr float defaultContrast = 0.3f;

struct Extremes {
  float largest = -1e6f;
  float smallest = 1e6f;
};

// v / (v + P) in double, rounded to single. A black value under a zero adaptation level
// would be 0 / 0; it stays black.
inline float respond(float v, double level) {
  if (v == 0.0f && level == 0.0) return 0.0f;
  const double value = v;
  return static_cast<float>(value / (value + level));
}

// The contrast exponent: q when positive, else derived from the key of the luminance
// (or 0.3 when the key comes out negative both ways). Lav goes to *average.
float contrastExponent(const FloatImage& lum, float q, bool needStatistics, float* average) {
  *average = 0.0f;
  float key = 0.0f;
  if (needStatistics) {
    const float* l = lum.pixels.get();
    const auto totals = orderedTotals<2>(static_cast<int64_t>(lum.pixelCount()),
                                         [l](int64_t i, double* out) {
                                           out[0] = std::log(static_cast<double>(l[i] + logOffset));
                                           out[1] = l[i];
                                         });
    const double n = static_cast<double>(static_cast<uint32_t>(lum.pixelCount()));
    *average = static_cast<float>(totals[1].sum / n);
    const float geometric = static_cast<float>(std::exp(totals[0].sum / n));
    const double logMax = std::log(static_cast<double>(static_cast<float>(totals[1].largest)));
    const double logMin = std::log(static_cast<double>(static_cast<float>(totals[1].smallest)));
    const double spread = logMax - logMin;
    key = static_cast<float>((logMax - geometric) / spread);
    if (key < 0.0f) {
      key = static_cast<float>((logMax - std::log(static_cast<double>(geometric))) / spread);
      if (key < 0.0f) return defaultContrast;
    }
    // An all-black picture has no spread at all (0 / 0): its key counts as 0.
    if (std::isnan(key)) key = 0.0f;
  }
  if (q > 0.0f) return q;
  return static_cast<float>(0.3 + 0.7 * std::pow(static_cast<double>(key), 1.4));
}

// Every channel, the fourth included, against one level per pixel: (L·f)^m.
Extremes simpleLoop(FloatImage* image, const float* lum, float f, float m) {
  float* p = image->pixels.get();
  const int64_t n = static_cast<int64_t>(image->pixelCount());
  const int64_t c = image->channels;
  Extremes e;
  float hi = e.largest, lo = e.smallest;
#pragma omp parallel for schedule(static) reduction(max : hi) reduction(min : lo) if (worthThreads(n))
  for (int64_t i = 0; i < n; ++i) {
    const double level = std::pow(static_cast<double>(lum[i] * f), static_cast<double>(m));
    for (int64_t j = 0; j < c; ++j) {
      const float v = respond(p[i * c + j], level);
      p[i * c + j] = v;
      if (v > hi) hi = v;  // comparisons skip non-numbers
      if (v < lo) lo = v;
    }
  }
  e.largest = hi;
  e.smallest = lo;
  return e;
}

// Channels 0 … 2 against levels mixed between channel and luminance (k) and between the
// pixel and the picture averages (a); a fourth channel is left alone.
Extremes generalLoop(FloatImage* image, const float* lum, float f, float m, float a, float k,
                     float average) {
  float* p = image->pixels.get();
  const int64_t n = static_cast<int64_t>(image->pixelCount());
  const int64_t c = image->channels;
  double channelAverage[3] = {0.0, 0.0, 0.0};
  if (k != 0.0f && a != 1.0f) {
    const auto totals = orderedTotals<3>(n, [p, c](int64_t i, double* out) {
      for (int j = 0; j < 3; ++j) out[j] = p[i * c + j];
    });
    const double scale = 1.0 / static_cast<double>(static_cast<float>(n));
    for (int j = 0; j < 3; ++j) channelAverage[j] = totals[j].sum * scale;
  }
  float global[3];
  for (int j = 0; j < 3; ++j)
    global[j] = static_cast<float>(channelAverage[j] * static_cast<double>(k) +
                                   static_cast<double>(average * (1.0f - k)));
  Extremes e;
  float hi = e.largest, lo = e.smallest;
#pragma omp parallel for schedule(static) reduction(max : hi) reduction(min : lo) if (worthThreads(n))
  for (int64_t i = 0; i < n; ++i) {
    const float l = lum[i];
    // Channels often share their adaptation level (always when k = 0): one pow serves them.
    float lastBase = NAN;
    double level = NAN;
    for (int64_t j = 0; j < 3; ++j) {
      const float v = p[i * c + j];
      const float local = v * k + l * (1.0f - k);
      const float adapted = global[j] * (1.0f - a) + local * a;
      const float base = adapted * f;
      if (!(base == lastBase)) {
        level = std::pow(static_cast<double>(base), static_cast<double>(m));
        lastBase = base;
      }
      const float out = respond(v, level);
      p[i * c + j] = out;
      if (out > hi) hi = out;
      if (out < lo) lo = out;
    }
  }
  e.largest = hi;
  e.smallest = lo;
  return e;
}

void normalise(FloatImage* image, const Extremes& e) {
  if (e.largest == e.smallest) return;
  const float scale = 1.0f / (e.largest - e.smallest);
  const float low = e.smallest;
  forEachPixel(image, [scale, low](float* p) {
    for (int j = 0; j < 3; ++j) p[j] = (p[j] - low) * scale;
  });
}

}  // namespace

bool reinhardCore(FloatImage* image, const FloatImage* lum, float p, float q, float a, float k) {
  if (!image || !lum || lum->channels != 1 || image->channels < 3) return false;
  if (image->width != lum->width || image->height != lum->height) return false;
  const float f = static_cast<float>(std::exp(-static_cast<double>(p)));
  const bool needStatistics = a != 1.0f || k != 1.0f || q == 0.0f;
  float average = 0.0f;
  const float m = contrastExponent(*lum, q, needStatistics, &average);
  const float* l = lum->pixels.get();
  const Extremes e = (a == 1.0f && k == 0.0f) ? simpleLoop(image, l, f, m)
                                              : generalLoop(image, l, f, m, a, k, average);
  normalise(image, e);
  return true;
}

Fl_RGB_Image* applyReinhard05(const Fl_RGB_Image* source, float intensity, float contrast,
                              float adaptation, float colourCorrection) {
  if (!source) return nullptr;
  FloatImagePtr image = fromPicture(source);
  if (!image) return nullptr;
  FloatImagePtr lum = luminance(image.get());
  if (!lum) return nullptr;
  if (!reinhardCore(image.get(), lum.get(), intensity, contrast, adaptation, colourCorrection))
    return nullptr;
  return toPicture(image.get());
}
