// Reinhard's 2005 photoreceptor operator: picture statistics and key, the simple and the
// general adaptation loops and the normalisation, over bytes or over the working image.
#include "tonemap/reinhard05.h"

#include "tonemap/colour_table.h"
#include "tonemap/fast_math.h"
#include "tonemap/ordered_sum.h"

#include "imaging/image.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

using namespace floatpixel;

constexpr float logOffset = 2.3e-5f;  // keeps ln away from 0 for black pixels
constexpr float baseContrast = 0.3f;

// Where a pass finds a pixel's samples and luminance: straight in a picture's bytes (the
// values fromPicture and luminance would give), or in a colour image and its luminance.
// With ranks, each pixel's colour rank is known and logs holds each colour's term.
// repeats(i): pixel i has the samples (and so the luminance and every result) of pixel
// i − 1, which bytes show cheaply; float samples are not compared.
struct BytePixels {
  const unsigned char* bytes;
  int channels;
  const ByteTables& tables;
  const unsigned char* ranks;  // with logs: each pixel's colour rank, stored in a result
  const double* logs;          // each colour's ln(L + offset), by rank
  double logTerm(int64_t i, float l) const {
    return logs ? logs[ColourTable::storedRank(ranks + i * channels)]
                : std::log(static_cast<double>(l + logOffset));
  }
  void read(int64_t i, float* v, float& l) const {
    loadPixel(bytes + i * channels, channels, v);
    l = tables.luminance(bytes + i * channels);
  }
  bool repeats(int64_t i) const {
    return samePixel(bytes + i * channels, bytes + (i - 1) * channels, channels);
  }
  // Only worth its unpredictable branch when the terms are worked out.
  bool repeatsColour(int64_t i) const {
    return !logs && sameColour(bytes + i * channels, bytes + (i - 1) * channels);
  }
};

// Float samples are never compared, and each term is worked out.
struct WorkedPixels {
  bool repeats(int64_t) const { return false; }
  bool repeatsColour(int64_t) const { return false; }
  double logTerm(int64_t, float l) const { return std::log(static_cast<double>(l + logOffset)); }
};

struct ImagePixels : WorkedPixels {
  const float* samples;
  const float* lum;
  int channels;
  ImagePixels(const float* s, const float* l, int c) : samples(s), lum(l), channels(c) {}
  void read(int64_t i, float* v, float& l) const {
    for (int j = 0; j < channels; ++j) v[j] = samples[i * channels + j];
    l = lum[i];
  }
};

struct Statistics {
  double logSum = 0.0, sum = 0.0, largest = 0.0, smallest = 0.0;
  double channelSum[3] = {0.0, 0.0, 0.0};
};

// Σ ln(L + offset), Σ L and the extremes of L; with five lanes also the channel sums.
template <int lanes, class Pixels>
Statistics gather(const Pixels& pixels, int64_t n) {
  const auto totals = orderedTotals<lanes>(
      n,
      [&pixels](int64_t i, double* out) {
        float v[4], l;
        pixels.read(i, v, l);
        out[0] = pixels.logTerm(i, l);
        out[1] = l;
        for (int j = 0; j < lanes - 2; ++j) out[2 + j] = v[j];
      },
      [&pixels](int64_t i) { return pixels.repeatsColour(i); });
  Statistics s;
  s.logSum = totals.sum[0];
  s.sum = totals.sum[1];
  s.largest = totals.largest[1];
  s.smallest = totals.smallest[1];
  for (int j = 0; j < lanes - 2; ++j) s.channelSum[j] = totals.sum[2 + j];
  return s;
}

// The contrast exponent: q when positive, else derived from the picture's key; 0.3 when
// the key comes out negative both ways.
float contrastExponent(const Statistics* s, double n, float q) {
  float key = 0.0f;
  if (s) {
    const float geometric = static_cast<float>(std::exp(s->logSum / n));
    const double logMax = std::log(static_cast<double>(static_cast<float>(s->largest)));
    const double logMin = std::log(static_cast<double>(static_cast<float>(s->smallest)));
    const double spread = logMax - logMin;
    key = static_cast<float>((logMax - geometric) / spread);
    if (key < 0.0f) {
      key = static_cast<float>((logMax - std::log(static_cast<double>(geometric))) / spread);
      if (key < 0.0f) return baseContrast;
    }
    // An all-black picture has no spread at all (0 / 0): its key counts as 0.
    if (std::isnan(key)) key = 0.0f;
  }
  if (q > 0.0f) return q;
  return static_cast<float>(0.3 + 0.7 * std::pow(static_cast<double>(key), 1.4));
}

// Everything the adaptation loops need, worked out once per picture.
struct Adaptation {
  bool simple;  // a = 1 and k = 0: one level per pixel, the fourth channel included
  float f, m, a, k;
  float global[3];  // per channel: Cav·k + Lav·(1 − k)
};

bool needsStatistics(float q, float a, float k) { return a != 1.0f || k != 1.0f || q == 0.0f; }

// The channel sums only count where both adaptations blend.
bool needsAverages(float a, float k) { return k != 0.0f && a != 1.0f; }

// The plan from the statistics s of n pixels, or from none when they are not needed.
Adaptation planFrom(const Statistics* s, int64_t n, float p, float q, float a, float k) {
  Adaptation plan{a == 1.0f && k == 0.0f,
                  static_cast<float>(std::exp(-static_cast<double>(p))),
                  baseContrast,
                  a,
                  k,
                  {0.0f, 0.0f, 0.0f}};
  const double count = static_cast<double>(static_cast<uint32_t>(n));
  const Statistics none;
  plan.m = contrastExponent(s, count, q);
  if (!s) s = &none;
  const float average = static_cast<float>(s->sum / count);  // 0 when skipped
  const double perPixel = 1.0 / static_cast<double>(static_cast<float>(n));
  for (int j = 0; j < 3; ++j)
    plan.global[j] = static_cast<float>(s->channelSum[j] * perPixel * static_cast<double>(k) +
                                        static_cast<double>(average * (1.0f - k)));
  return plan;
}

template <class Pixels>
Adaptation plan(const Pixels& pixels, int64_t n, float p, float q, float a, float k) {
  if (!needsStatistics(q, a, k)) return planFrom(nullptr, n, p, q, a, k);
  const Statistics s = needsAverages(a, k) ? gather<5>(pixels, n) : gather<2>(pixels, n);
  return planFrom(&s, n, p, q, a, k);
}

// v / (v + P) in double, rounded to single. A black value under a zero adaptation level
// would be 0 / 0; it stays black.
inline float respond(float v, double level) {
  if (v == 0.0f && level == 0.0) return 0.0f;
  const double value = v;
  return static_cast<float>(value / (value + level));
}

// The adapted samples of one pixel of `channels` samples v and luminance l.
void adaptPixel(const float* v, float l, int channels, const Adaptation& ad, float* o) {
  if (ad.simple) {
    const double level = std::pow(static_cast<double>(l * ad.f), static_cast<double>(ad.m));
    for (int j = 0; j < channels; ++j) o[j] = respond(v[j], level);
    return;
  }
  // Channels often share their level (always when k = 0): one pow serves them all.
  float lastBase = NAN;
  double level = NAN;
  for (int j = 0; j < 3; ++j) {
    const float local = v[j] * ad.k + l * (1.0f - ad.k);
    const float base = (ad.global[j] * (1.0f - ad.a) + local * ad.a) * ad.f;
    if (!(base == lastBase)) {
      level = std::pow(static_cast<double>(base), static_cast<double>(ad.m));
      lastBase = base;
    }
    o[j] = respond(v[j], level);
  }
  if (channels == 4) o[3] = v[3];
}

struct Extremes {
  float largest, smallest;
  void add(const Extremes& e) {
    largest = std::max(largest, e.largest);
    smallest = std::min(smallest, e.smallest);
  }
};

// The adapted samples of every pixel into out (which may be the pixels' own samples),
// and their extremes; comparisons leave non-numbers out of them.
template <class Pixels>
Extremes adapt(const Pixels& pixels, int64_t n, int channels, const Adaptation& ad, float* out) {
  float hi = -1e6f, lo = 1e6f;
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel num_threads(threadsFor(size_t(n) * 64))
  {
    float myHi = -1e6f, myLo = 1e6f;
    // Stretches of pixels go to threads as they come free: any split gives the same values.
#pragma omp for schedule(dynamic)
    for (int64_t s = 0; s < stretches; ++s) {
      const int64_t first = s * pixelStretch, end = std::min(n, first + pixelStretch);
      for (int64_t i = first; i < end; ++i) {
        float* o = out + i * channels;
        // A pixel equal to the one before it gets its values and leaves the extremes alone.
        if (i > first && pixels.repeats(i)) {
          for (int j = 0; j < channels; ++j) o[j] = o[j - channels];
          continue;
        }
        float v[4], l;
        pixels.read(i, v, l);
        adaptPixel(v, l, channels, ad, o);
        for (int j = 0; j < (ad.simple ? channels : 3); ++j) {
          if (o[j] > myHi) myHi = o[j];
          if (o[j] < myLo) myLo = o[j];
        }
      }
    }
#pragma omp critical
    {
      hi = std::max(hi, myHi);
      lo = std::min(lo, myLo);
    }
  }
  return {hi, lo};
}

// The stretch of channels 0 … 2 onto 0 … 1; none when every adapted value is the same.
struct Normalisation {
  bool active;
  float low, scale;
  float operator()(float v) const { return (v - low) * scale; }
};

Normalisation normalisation(const Extremes& e) {
  if (e.largest == e.smallest) return {false, 0.0f, 1.0f};
  return {true, e.smallest, 1.0f / (e.largest - e.smallest)};
}

// The adaptation of every pixel into out and the stretch that then maps channels 0 … 2 onto
// 0 … 1, as for a picture.
template <class Pixels>
Normalisation adaptAll(const Pixels& pixels, int64_t n, int channels, float p, float q, float a,
                       float k, float* out) {
  const Adaptation ad = plan(pixels, n, p, q, a, k);
  return normalisation(adapt(pixels, n, channels, ad, out));
}

// The operator's four parameters.
struct Parameters {
  float p, q, a, k;
};

// The float image holds the adapted values until their extremes are known.
Fl_RGB_Image* perPixel(const Fl_RGB_Image* source, const Parameters& r) {
  const int channels = source->d();
  const int64_t n = int64_t{source->w()} * source->h();
  // Samples and luminance come straight from the bytes, so no luminance image is needed.
  FloatImagePtr adapted = newFloatImage(source->w(), source->h(), channels);
  Fl_RGB_Image* result =
      newPicture(static_cast<unsigned>(source->w()), static_cast<unsigned>(source->h()),
                 static_cast<unsigned>(channels));
  if (!adapted || !result) {
    releaseImage(result);
    return nullptr;
  }
  const BytePixels pixels{pixelsOf(source), channels, byteTables(), nullptr, nullptr};
  const Adaptation ad = plan(pixels, n, r.p, r.q, r.a, r.k);
  float* values = adapted->pixels.get();
  const Normalisation stretch = normalisation(adapt(pixels, n, channels, ad, values));
  unsigned char* out = mutablePixelsOf(result);
  const int64_t samples = n * channels;
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(samples) * 4))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t end = std::min(n, (s + 1) * pixelStretch) * channels;
    for (int64_t i = s * pixelStretch * channels; i < end; ++i) {
      const bool colour = i % channels < 3;
      out[i] = toByte(stretch.active && colour ? stretch(values[i]) : values[i]);
    }
  }
  return result;
}

// Every colour of the table is adapted once, its extremes taken over the colours (the
// same as over the pixels) and its bytes worked out; the pixels take their colour's bytes,
// and a fourth byte, which only the simple loop adapts, stays as it is. Each pixel's rank
// is looked up once and kept in its result bytes for the sums and the result.
Fl_RGB_Image* perColour(const Fl_RGB_Image* source, const Parameters& r,
                        const ColourTable& colours) {
  const int channels = source->d();
  const int64_t n = int64_t{source->w()} * source->h();
  const unsigned char* bytes = pixelsOf(source);
  const ByteTables& tables = byteTables();
  std::unique_ptr<double[]> logs = colourValues<double>(colours);
  if (!logs) return perPixel(source, r);
  PictureGuard result(newPicture(static_cast<unsigned>(source->w()),
                                 static_cast<unsigned>(source->h()),
                                 static_cast<unsigned>(channels)));
  if (!result) return nullptr;
  // Short of memory for the per-colour values, the pixels are worked out instead, the
  // ranks' result given back first so that the two results never exist at once.
  const auto perPixelInstead = [&] {
    result.reset();
    return perPixel(source, r);
  };
  unsigned char* out = mutablePixelsOf(result.get());
  colours.storeRanks(bytes, n, channels, out);
  colours.forEachColour([&](uint32_t rank, const unsigned char* rgb) {
    logs[rank] = std::log(static_cast<double>(tables.luminance(rgb) + logOffset));
  });
  const Adaptation ad =
      plan(BytePixels{bytes, channels, tables, out, logs.get()}, n, r.p, r.q, r.a, r.k);
  logs.reset();
  std::unique_ptr<std::array<float, 3>[]> adapted = colourValues<std::array<float, 3>>(colours);
  if (!adapted) return perPixelInstead();
  colours.forEachColour([&](uint32_t rank, const unsigned char* rgb) {
    float v[3];
    loadPixel(rgb, 3, v);
    adaptPixel(v, tables.luminance(rgb), 3, ad, adapted[rank].data());
  });
  float hi = -1e6f, lo = 1e6f;
  for (uint32_t c = 0; c < colours.count(); ++c)
    for (float v : adapted[c]) {
      if (v > hi) hi = v;
      if (v < lo) lo = v;
    }
  const Normalisation stretch = normalisation({hi, lo});
  std::unique_ptr<uint32_t[]> packed = colourValues<uint32_t>(colours);
  if (!packed) return perPixelInstead();
  const int64_t count = colours.count();
#pragma omp parallel for schedule(static) num_threads(threadsFor(size_t(count) * 16))
  for (int64_t c = 0; c < count; ++c) {
    uint32_t value = 0;
    for (int j = 0; j < 3; ++j)
      value |= uint32_t{toByte(stretch.active ? stretch(adapted[c][j]) : adapted[c][j])} << (8 * j);
    packed[c] = value;
  }
  adapted.reset();
  ColourTable::paintColours(out, bytes, n, channels, packed.get(), nullptr);
  return result.release();
}

}  // namespace

bool reinhardCore(FloatImage* image, const FloatImage* lum, float p, float q, float a, float k) {
  if (!image || !lum || lum->channels != 1 || image->channels < 3) return false;
  if (image->width != lum->width || image->height != lum->height) return false;
  const int64_t n = static_cast<int64_t>(image->pixelCount());
  const ImagePixels pixels(image->pixels.get(), lum->pixels.get(), image->channels);
  const Normalisation stretch =
      adaptAll(pixels, n, image->channels, p, q, a, k, image->pixels.get());
  if (stretch.active)
    forEachPixel(image, [&stretch](float* s) {
      for (int j = 0; j < 3; ++j) s[j] = stretch(s[j]);
    });
  return true;
}

Fl_RGB_Image* applyReinhard05(const Fl_RGB_Image* source, float intensity, float contrast,
                              float adaptation, float colourCorrection) {
  if (pixelBytesOf(source) == 0 || source->d() < 3 || source->d() > 4) return nullptr;
  const Parameters r{intensity, contrast, adaptation, colourCorrection};
  // The simple loop adapts a fourth byte with the colour: its key would not be a colour.
  const bool simple = adaptation == 1.0f && colourCorrection == 0.0f;
  ColourTable colours;
  if ((simple && source->d() == 4) ||
      !colours.build(pixelsOf(source), int64_t{source->w()} * source->h(), source->d()))
    return perPixel(source, r);
  return perColour(source, r, colours);
}

namespace {

// The high-range path works in single precision with fastmath's logarithm and power, each
// within 1e-6 relative where used, under a thousandth of a level in the result; its sums are in
// double. On byte samples the result is the byte path's but where that one's value lies within a
// hair of a rounding boundary, where it may be a level off.

// The statistics' sums and extremes of a stretch of a high-range source, its samples made safe.
struct WideTotals {
  double logSum = 0.0, sum = 0.0, channelSum[3] = {0.0, 0.0, 0.0};
  float largest = -FLT_MAX, smallest = FLT_MAX;
  void add(const WideTotals& t) {
    logSum += t.logSum;
    sum += t.sum;
    for (int j = 0; j < 3; ++j) channelSum[j] += t.channelSum[j];
    largest = std::max(largest, t.largest);
    smallest = std::min(smallest, t.smallest);
  }
};

template <int channels>
WideTotals stretchTotalsOf(const float* in, int64_t first, int64_t end) {
  double logSum = 0.0, sum = 0.0, r = 0.0, g = 0.0, b = 0.0;
  float hi = -FLT_MAX, lo = FLT_MAX;
#pragma omp simd reduction(+ : logSum, sum, r, g, b) reduction(max : hi) reduction(min : lo)
  for (int64_t i = first; i < end; ++i) {
    float v[3];
    for (int j = 0; j < 3; ++j) v[j] = safeSample(in[i * channels + j]);
    const float l = luminanceOf(v);
    logSum += fastmath::ln(l + logOffset);
    sum += l;
    r += v[0];
    g += v[1];
    b += v[2];
    hi = std::max(hi, l);
    lo = std::min(lo, l);
  }
  WideTotals t;
  t.logSum = logSum;
  t.sum = sum;
  t.channelSum[0] = r;
  t.channelSum[1] = g;
  t.channelSum[2] = b;
  t.largest = hi;
  t.smallest = lo;
  return t;
}

template <int channels>
bool wideStatistics(const float* in, int64_t n, Statistics& s) {
  WideTotals t;
  const auto stretch = [in](int64_t first, int64_t end) {
    return stretchTotalsOf<channels>(in, first, end);
  };
  if (!stretchTotals(n, size_t(n) * channels * 16, stretch, t)) return false;
  s.logSum = t.logSum;
  s.sum = t.sum;
  s.largest = t.largest;
  s.smallest = t.smallest;
  for (int j = 0; j < 3; ++j) s.channelSum[j] = t.channelSum[j];
  return true;
}

// adaptPixel in single precision for a stretch of pixels, into out, and their extremes, a
// chunk at a time: the bases of the levels, their powers in one plain loop over them (which
// the compiler vectorises whole), then the responses. With k = 0 every channel's level is the
// pixel's own (the local term is L, the global ones are equal): one power serves the three.
// The simple loop adapts a fourth sample too.
template <int channels, bool oneLevel>
Extremes adaptStretch(const Adaptation& ad, const float* in, float* out, int64_t first,
                      int64_t end) {
  constexpr int64_t chunk = 512, levels = oneLevel ? 1 : 3;
  float level[chunk * levels];
  float hi = -1e6f, lo = 1e6f;
  for (int64_t start = first; start < end; start += chunk) {
    const int64_t count = std::min(chunk, end - start);
    const float* p = in + start * channels;
    float* o = out + start * channels;
    for (int64_t i = 0; i < count; ++i) {
      float v[3];
      for (int j = 0; j < 3; ++j) v[j] = safeSample(p[i * channels + j]);
      const float l = luminanceOf(v);
      for (int j = 0; j < levels; ++j) {
        const float local = v[j] * ad.k + l * (1.0f - ad.k);
        level[i * levels + j] = (ad.global[j] * (1.0f - ad.a) + local * ad.a) * ad.f;
      }
    }
#pragma omp simd
    for (int64_t i = 0; i < count * levels; ++i) level[i] = fastmath::pow(level[i], ad.m);
#pragma omp simd reduction(max : hi) reduction(min : lo)
    for (int64_t i = 0; i < count; ++i) {
      for (int j = 0; j < 3; ++j) {
        const float v = safeSample(p[i * channels + j]);
        const float r = v / (v + level[i * levels + (oneLevel ? 0 : j)]);
        o[i * channels + j] = r;
        hi = std::max(hi, r);
        lo = std::min(lo, r);
      }
      if (channels == 4) {
        const float v = safeSample(p[i * channels + 3]);
        const float r = ad.simple ? v / (v + level[i * levels]) : v;
        o[i * channels + 3] = r;
        // Otherwise the first response stands in: it is among the extremes already.
        hi = std::max(hi, ad.simple ? r : o[i * channels]);
        lo = std::min(lo, ad.simple ? r : o[i * channels]);
      }
    }
  }
  return {hi, lo};
}

template <int channels>
void normaliseStretch(const Normalisation& stretch, float* out, int64_t first, int64_t end) {
#pragma omp simd
  for (int64_t i = first; i < end; ++i) {
    float* o = out + i * channels;
    for (int j = 0; j < 3; ++j) o[j] = unitSample(stretch.active ? stretch(o[j]) : o[j]);
    if (channels == 4) o[3] = unitSample(o[3]);
  }
}

// Statistics, adaptation and normalisation each one pass: the first two read the source, the
// last works in place on the result.
template <int channels>
FloatImagePtr reinhardWide(const FloatImage& source, const Parameters& r, FloatImagePtr result) {
  const int64_t n = static_cast<int64_t>(source.pixelCount());
  const float* in = source.pixels.get();
  float* out = result->pixels.get();
  Statistics s;
  const bool gathered = needsStatistics(r.q, r.a, r.k);
  if (gathered && !wideStatistics<channels>(in, n, s)) return nullptr;
  const Adaptation ad = planFrom(gathered ? &s : nullptr, n, r.p, r.q, r.a, r.k);
  const auto adaptOne = [&](int64_t first, int64_t end) {
    return ad.k == 0.0f ? adaptStretch<channels, true>(ad, in, out, first, end)
                        : adaptStretch<channels, false>(ad, in, out, first, end);
  };
  Extremes extremes{-1e6f, 1e6f};
  if (!stretchTotals(n, size_t(n) * 64, adaptOne, extremes)) return nullptr;
  const Normalisation stretch = normalisation(extremes);
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(result->sampleCount() * 4))
  for (int64_t t = 0; t < stretches; ++t)
    normaliseStretch<channels>(stretch, out, t * pixelStretch, std::min(n, (t + 1) * pixelStretch));
  return result;
}

}  // namespace

FloatImagePtr applyReinhard05Wide(const FloatImage* source, float intensity, float contrast,
                                  float adaptation, float colourCorrection) {
  if (!source || source->channels < 3 || source->channels > 4) return nullptr;
  FloatImagePtr result = newFloatImage(source->width, source->height, source->channels);
  if (!result) return nullptr;
  const Parameters r{intensity, contrast, adaptation, colourCorrection};
  if (source->channels == 4) return reinhardWide<4>(*source, r, std::move(result));
  return reinhardWide<3>(*source, r, std::move(result));
}
