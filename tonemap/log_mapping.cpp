// Drago's adaptive logarithmic mapping in its fast rational form, on the luminance of the
// (Y, x, y) working image, and the gamma curve that follows it.
#include "tonemap/log_mapping.h"

#include "tonemap/colour_table.h"
#include "tonemap/ordered_sum.h"

#include "imaging/image.h"

#include <algorithm>
#include <atomic>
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

// The first three samples of a high-range pixel, made safe, as (Y, x, y).
void loadYxy(const float* samples, float* p) {
  for (int j = 0; j < 3; ++j) p[j] = floatpixel::safeSample(samples[j]);
  floatpixel::toYxy(p);
}

// Lmax and the log-average of a high-range source's luminance, each pixel's Y
// worked out as the working image would hold it, without its chromaticities.
LuminanceStats sourceStatistics(const float* samples, int64_t n, int channels) {
  const auto totals = orderedTotals<2>(n, [=](int64_t i, double* out) {
    // Y as toYxy makes it: safe samples are never below 0, so every product is not either
    // and the sum S is positive unless Y is 0 (as for bytes, ByteTables::yxyLuminance).
    const float* p = samples + i * channels;
    float t[3];
    for (int c = 0; c < 3; ++c)
      t[c] = floatpixel::term(floatpixel::xyzMatrix[1][c], floatpixel::safeSample(p[c]));
    const float y = (t[0] + t[1]) + t[2];
    out[0] = logTerm(y);
    out[1] = y;
  });
  return fromLogSum(static_cast<float>(totals.largest[1]), totals.sum[0], n);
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

FloatImagePtr applyLogMappingWide(const FloatImage* source, float gamma, float exposure) {
  if (!source || source->channels < 3 || source->channels > 4) return nullptr;
  FloatImagePtr result = newFloatImage(source->width, source->height, source->channels);
  if (!result) return nullptr;
  const int channels = source->channels;
  const int64_t n = static_cast<int64_t>(source->pixelCount());
  const float* in = source->pixels.get();
  float* out = result->pixels.get();
  const PixelMapping mapping(sourceStatistics(in, n, channels), exposureFactorOf(exposure),
                             gammaCurve(gamma));
  // Pixels are independent: each is read, mapped and written in one go, in stretches taken
  // as threads come free.
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(n) * 64))
  for (int64_t s = 0; s < stretches; ++s)
    for (int64_t i = s * pixelStretch; i < std::min(n, (s + 1) * pixelStretch); ++i) {
      float* p = out + i * channels;
      loadYxy(in + i * channels, p);
      if (channels == 4) p[3] = floatpixel::safeSample(in[i * channels + 3]);
      mapping.mapYxy(p);
      for (int j = 0; j < channels; ++j) p[j] = floatpixel::unitSample(mapping.curved(p[j]));
    }
  return result;
}
