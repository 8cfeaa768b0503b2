// Drago's adaptive logarithmic mapping in its fast rational form, on the luminance of the
// (Y, x, y) working image, and the gamma curve that follows it.
#include "tonemap/log_mapping.h"

#include "tonemap/colour_table.h"
#include "tonemap/fast_math.h"
#include "tonemap/ordered_sum.h"

#include "imaging/image.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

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

// The luminance Y of a pixel (a negative Y counts as 0), read straight from the bytes: the
// value the working image would hold.
float luminanceOf(const floatpixel::ByteTables& tables, const unsigned char* pixel) {
  const float luminance = tables.yxyLuminance(pixel);
  return luminance > 0.0f ? luminance : 0.0f;
}

double logTerm(float y) { return std::log(static_cast<double>(y + logOffset)); }

LuminanceStats fromLogSum(float largest, double logSum, int64_t n) {
  return {largest, static_cast<float>(std::exp(logSum / static_cast<double>(n)))};
}

// Lmax and the log-average of the picture's luminance, each pixel's terms worked out.
LuminanceStats pixelStatistics(const unsigned char* bytes, int64_t n, int channels) {
  const floatpixel::ByteTables& tables = floatpixel::byteTables();
  const auto totals = orderedTotals<2>(
      n,
      [=, &tables](int64_t i, double* out) {
        const float y = luminanceOf(tables, bytes + i * channels);
        out[0] = logTerm(y);
        out[1] = y;
      },
      [=](int64_t i) {
        return floatpixel::sameColour(bytes + i * channels, bytes + (i - 1) * channels);
      });
  return fromLogSum(static_cast<float>(totals.largest[1]), totals.sum[0], n);
}

// The same with each colour's luminance and logarithm worked out once: Lmax is the largest
// over the colours, and the sum still takes one term per pixel, in order, from the ranks
// stored in the pixels of ranks. False when the per-colour values cannot be allocated.
bool colourStatistics(const unsigned char* ranks, int64_t n, int channels,
                      const ColourTable& colours, LuminanceStats& stats) {
  const floatpixel::ByteTables& tables = floatpixel::byteTables();
  std::unique_ptr<double[]> logs = colourValues<double>(colours);
  if (!logs) return false;
  // The largest of any set of values is the same in any order of comparison.
  std::atomic<float> largest{0.0f};
  colours.forEachColour([&](uint32_t rank, const unsigned char* rgb) {
    const float y = luminanceOf(tables, rgb);
    logs[rank] = logTerm(y);
    float seen = largest.load(std::memory_order_relaxed);
    while (y > seen && !largest.compare_exchange_weak(seen, y, std::memory_order_relaxed)) {
    }
  });
  const double* logOf = logs.get();
  const auto totals = orderedTotals<1>(n, [=](int64_t i, double* out) {
    out[0] = logOf[ColourTable::storedRank(ranks + i * channels)];
  });
  stats = fromLogSum(largest.load(), totals.sum[0], n);
  return true;
}

// The working image's steps fused per pixel: bytes, (Y, x, y), mapped Y, RGB, gamma and
// bytes again, each exactly as its whole-image form; no float image is kept. The fourth
// channel only goes through the curve, so its 256 results are a table.
struct PixelMapping {
  const floatpixel::ByteTables& tables;
  bool black;  // an all-black picture has nothing to map (it would be 0 / 0): it stays black
  LogMapper map;
  GammaCurve curve;
  unsigned char alpha[256];

  PixelMapping(const LuminanceStats& stats, float exposureFactor, const GammaCurve& gamma)
      : tables(floatpixel::byteTables()),
        black(!(stats.largest > 0.0f)),
        map(black ? 1.0f : stats.largest, stats.logAverage, fixedBias, exposureFactor),
        curve(gamma) {
    for (int b = 0; b < 256; ++b)
      alpha[b] = toByte(floatpixel::fromByte(static_cast<unsigned char>(b)));
  }

  float curved(float v) const { return curve.active ? applyGammaCurve(curve, v) : v; }

  unsigned char toByte(float v) const { return floatpixel::toByte(curved(v)); }

  // A pixel's (Y, x, y) to its mapped RGB, before the curve.
  void mapYxy(float* p) const {
    if (black) {
      p[0] = p[1] = p[2] = 0.0f;
    } else {
      p[0] = map(p[0]);
      floatpixel::toRgb(p);
    }
  }

  // The result's first three bytes, packed from the lowest byte up.
  uint32_t colour(const unsigned char* pixel) const {
    float p[3];
    tables.toYxy(pixel, p);
    mapYxy(p);
    return uint32_t{toByte(p[0])} | uint32_t{toByte(p[1])} << 8 | uint32_t{toByte(p[2])} << 16;
  }
};

float exposureFactorOf(float exposure) {
  return static_cast<float>(std::exp(static_cast<double>(exposure) * ln2));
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
  ColourTable colours;
  const bool perColour = colours.build(in, n, channels);
  Fl_RGB_Image* result =
      newPicture(static_cast<unsigned>(source->w()), static_cast<unsigned>(source->h()),
                 static_cast<unsigned>(channels));
  if (!result) return nullptr;
  unsigned char* out = mutablePixelsOf(result);
  // With the colour table each pixel's rank is looked up once, kept in its result bytes.
  if (perColour) colours.storeRanks(in, n, channels, out);
  LuminanceStats stats;
  if (!perColour || !colourStatistics(out, n, channels, colours, stats))
    stats = pixelStatistics(in, n, channels);
  const PixelMapping mapping(stats, exposureFactorOf(exposure), gammaCurve(gamma));
  // A pixel's result depends on its own colour alone: with the colour table it is its
  // colour's.
  std::unique_ptr<uint32_t[]> mapped = perColour ? colourValues<uint32_t>(colours) : nullptr;
  if (mapped) {
    colours.forEachColour(
        [&](uint32_t rank, const unsigned char* rgb) { mapped[rank] = mapping.colour(rgb); });
    ColourTable::paintColours(out, in, n, channels, mapped.get(), mapping.alpha);
    return result;
  }
  // Else it is worked out, unless the pixel before it has the same colour (runs are common
  // in photographs; the first pixel of a stretch is always worked out, as its neighbour
  // belongs to another thread). Every byte is written, stored ranks or not.
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(n) * 64))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t first = s * pixelStretch, end = std::min(n, first + pixelStretch);
    uint32_t value = 0;
    for (int64_t i = first; i < end; ++i) {
      const unsigned char* pixel = in + i * channels;
      if (i == first || !floatpixel::sameColour(pixel, pixel - channels))
        value = mapping.colour(pixel);
      unsigned char* o = out + i * channels;
      o[0] = static_cast<unsigned char>(value);
      o[1] = static_cast<unsigned char>(value >> 8);
      o[2] = static_cast<unsigned char>(value >> 16);
      if (channels == 4) o[3] = mapping.alpha[in[i * channels + 3]];
    }
  }
  return result;
}

namespace {

// The high-range path works in single precision with fastmath's logarithm and powers, each
// within 1e-6 relative where used, under a thousandth of a level in the result. Its one other
// departure from the byte path is the mapped pixel's colour: its RGB times mapped Y over Y, which
// is what the round trip through (Y, x, y) makes of it, as the two matrices invert each other
// (every picture's pixel but black has Y, x and y above toRgb's 10^-6). On byte samples the
// result is therefore the byte path's but where that one's value lies within a hair of a
// rounding boundary, where it may be a level off.

// The Y row of floatpixel::xyzMatrix.
constexpr float yRow[3] = {0.212639014f, 0.715168557f, 0.0721923066f};

// The Y of a high-range pixel, its samples made safe.
inline float wideLuminance(const float* p) {
  using floatpixel::safeSample;
  return (yRow[0] * safeSample(p[0]) + yRow[1] * safeSample(p[1])) + yRow[2] * safeSample(p[2]);
}

// Σ ln(Y + offset) and the largest Y of a stretch of a high-range source, its samples made safe.
struct LogTotals {
  double logSum = 0.0;
  float largest = 0.0f;
  void add(const LogTotals& t) {
    logSum += t.logSum;
    largest = std::max(largest, t.largest);
  }
};

template <int channels>
LogTotals stretchLogTotals(const float* in, int64_t first, int64_t end) {
  double sum = 0.0;
  float largest = 0.0f;
#pragma omp simd reduction(+ : sum) reduction(max : largest)
  for (int64_t i = first; i < end; ++i) {
    const float y = wideLuminance(in + i * channels);
    sum += fastmath::ln(y + logOffset);
    largest = std::max(largest, y);
  }
  return {sum, largest};
}

// LogMapper's mapping in single precision, as the factor by which it scales a pixel's RGB.
class WideLogMapper {
public:
  WideLogMapper(float lmax, float lavg, float exposureFactor) {
    const double range = static_cast<double>(lmax / lavg);
    biasExponent_ =
        static_cast<float>(std::log(static_cast<double>(fixedBias)) * -1.4426954091025452);
    inverseRange_ = static_cast<float>(1.0 / range);
    inverseDivider_ = static_cast<float>(1.0 / std::log10(range + 1.0));
    scale_ = exposureFactor / lavg;
  }

  // Mapped Y over Y (0 for a Y of 0, whose mapping is 0). fastLog1p's three pieces are blended
  // by weights of 0 and 1, numerator and denominator apart, so that no branch and only one
  // division serve them all; the rational pieces see Y held to 2, so they stay finite.
  float factor(float y) const {
    const float yw = y * scale_;
    const float interp =
        fastmath::ln(fastmath::pow(yw * inverseRange_, biasExponent_) * 8.0f + 2.0f);
    const float low = yw < 1.0f ? 1.0f : 0.0f, high = yw < 2.0f ? 0.0f : 1.0f;
    const float middle = 1.0f - low - high, r = yw < 2.0f ? yw : 2.0f;
    const float numerator =
        (low * (6.0f + r) + middle * (0.7662f * r + 6.0f)) * r + high * fastmath::ln(yw + 1.0f);
    const float denominator = low * (r * 4.0f + 6.0f) + middle * (r * 3.7658f + 5.9897f) + high;
    return numerator * inverseDivider_ / (denominator * interp * (y > FLT_MIN ? y : FLT_MIN));
  }

private:
  float biasExponent_, inverseRange_, inverseDivider_, scale_;
};

float wideCurve(const GammaCurve& curve, float v) {
  const float power = fastmath::pow(v, curve.exponent) * 1.099f - 0.099f;
  return curve.threshold >= v ? v * curve.slope : power;
}

// Pixels first to last of a stretch mapped into out, a chunk at a time: their luminance, their
// factors, their scaled samples, then every sample through the curve and cut to 0 … 1, the chunk
// still in cache. Each step is one plain loop, which the compiler vectorises.
template <int channels, bool curved>
void mapStretch(const WideLogMapper& map, const GammaCurve& curve, const float* in, float* out,
                int64_t first, int64_t end) {
  using floatpixel::safeSample;
  constexpr int64_t chunk = 512;
  float factor[chunk];
  for (int64_t start = first; start < end; start += chunk) {
    const int64_t count = std::min(chunk, end - start);
    const float* p = in + start * channels;
    float* o = out + start * channels;
    // The luminance in a loop of its own: its strided reads would leave the factors' loop two
    // lanes wide, where alone it takes whole vectors.
    for (int64_t i = 0; i < count; ++i) factor[i] = wideLuminance(p + i * channels);
#pragma omp simd
    for (int64_t i = 0; i < count; ++i) factor[i] = map.factor(factor[i]);
#pragma omp simd
    for (int64_t i = 0; i < count; ++i) {
      o[i * channels] = safeSample(p[i * channels]) * factor[i];
      o[i * channels + 1] = safeSample(p[i * channels + 1]) * factor[i];
      o[i * channels + 2] = safeSample(p[i * channels + 2]) * factor[i];
      if (channels == 4) o[i * channels + 3] = safeSample(p[i * channels + 3]);
    }
#pragma omp simd
    for (int64_t k = 0; k < count * channels; ++k)
      o[k] = floatpixel::unitSample(curved ? wideCurve(curve, o[k]) : o[k]);
  }
}

template <int channels>
FloatImagePtr mapWide(const FloatImage& source, float gamma, float exposure, FloatImagePtr result) {
  const int64_t n = static_cast<int64_t>(source.pixelCount());
  const float* in = source.pixels.get();
  float* out = result->pixels.get();
  LogTotals totals;
  const auto stretch = [in](int64_t first, int64_t end) {
    return stretchLogTotals<channels>(in, first, end);
  };
  if (!stretchTotals(n, size_t(n) * channels * 16, stretch, totals)) return nullptr;
  const LuminanceStats stats = fromLogSum(totals.largest, totals.logSum, n);
  // An all-black picture maps to black with any range: 1 keeps the divisions defined.
  const WideLogMapper map(stats.largest > 0.0f ? stats.largest : 1.0f, stats.logAverage,
                          exposureFactorOf(exposure));
  const GammaCurve curve = gammaCurve(gamma);
  // Pixels are independent: stretches go to threads as they come free.
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(n) * 64))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t first = s * pixelStretch, end = std::min(n, first + pixelStretch);
    if (curve.active)
      mapStretch<channels, true>(map, curve, in, out, first, end);
    else
      mapStretch<channels, false>(map, curve, in, out, first, end);
  }
  return result;
}

}  // namespace

FloatImagePtr applyLogMappingWide(const FloatImage* source, float gamma, float exposure) {
  if (!source || source->channels < 3 || source->channels > 4) return nullptr;
  FloatImagePtr result = newFloatImage(source->width, source->height, source->channels);
  if (!result) return nullptr;
  if (source->channels == 4) return mapWide<4>(*source, gamma, exposure, std::move(result));
  return mapWide<3>(*source, gamma, exposure, std::move(result));
}
