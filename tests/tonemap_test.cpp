// Tests of the float working image and the three tone-mapping operators: exact constants
// and conversions, hand-checked results, refused input, mended faults, thread independence.
#include "tonemap/colour_table.h"
#include "tonemap/eclahe.h"
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"
#include "tonemap/operators.h"
#include "tonemap/ordered_sum.h"
#include "tonemap/reinhard05.h"

#include "imaging/image.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#ifdef _WIN32
// The Windows C runtime's name for the usable size of a block.
#define malloc_usable_size _msize
#endif

// Every block from operator new is counted with its usable size, so a test can see the most
// the heap held while an operator ran. The replacements are kept out of line: inlined, the
// compiler would see blocks from new reach free.
namespace heapcount {

// Bytes in live blocks from operator new, measured by malloc_usable_size. The deletes take off
// what the same call reports for the block, so a block that is made and freed leaves the figure
// where it was.
std::atomic<int64_t> held{0};
// The highest value held has reached. A test may set it back to the current held figure to measure
// one stretch of code.
std::atomic<int64_t> peak{0};

// Adds the block first and then lifts the peak to the new total. The += on the atomic gives back
// the total with this block in it, so two threads allocating at once get two different totals and
// the larger one is not lost.
void count(void* block) {
  const int64_t now = held += static_cast<int64_t>(malloc_usable_size(block));
  // A failed exchange reloads top with the peak another thread has just stored. The loop therefore
  // ends either when this total has been stored or when a peak at least as high is already there.
  int64_t top = peak.load();
  while (now > top && !peak.compare_exchange_weak(top, now)) {
  }
}

}  // namespace heapcount

// The throwing form. malloc may answer a request for 0 bytes with null, which would look like
// exhausted memory, so one byte is asked for instead. The block is counted after the null check,
// since it has no size before that.
__attribute__((noinline)) void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  heapcount::count(block);
  return block;
}

// Forwards to the single-object form, which counts the block. Counting here as well would add an
// array twice.
void* operator new[](size_t size) { return operator new(size); }

// The non-throwing forms too: blocks from them are counted and go back to the same free.
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // As in the throwing form, 0 becomes 1 byte. Failure comes back as null, and nothing is counted
  // for it.
  void* block = std::malloc(size ? size : 1);
  if (block) heapcount::count(block);
  return block;
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

// The other deletes end here. The usable size has to be read while the block still belongs to the
// program, so the subtraction comes before free. Null is let through, as the language requires of
// operator delete.
__attribute__((noinline)) void operator delete(void* block) noexcept {
  if (!block) return;
  heapcount::held -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

void operator delete[](void* block) noexcept { operator delete(block); }

// The size handed in is dropped on purpose: it is the size asked for, which can be smaller than
// the usable size that was added. Subtracting it would leave a remainder in held after each such
// delete.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

void operator delete[](void* block, size_t) noexcept { operator delete(block); }

namespace {

using Bytes = std::vector<unsigned char>;
using Fill = std::function<unsigned char(unsigned x, unsigned y, unsigned c)>;

// Stands for a missing or undefined value in the cases below. It compares false with everything,
// itself included, which is why the code under test and the references choose between forms such
// as !(v < 1) and v > 0 with care.
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Makes a picture by asking fill for each sample, and hands it to the caller, who owns it. The
// bytes are written through one running pointer, so the rows lie directly behind one another with
// no padding.
Fl_RGB_Image* picture(unsigned width, unsigned height, unsigned depth, const Fill& fill) {
  Fl_RGB_Image* p = newPicture(width, height, depth);
  unsigned char* bytes = mutablePixelsOf(p);
  // Rows outermost, channels innermost, is the order of the bytes in memory. It is also the order
  // in which fill is called, and the fills that step a random generator depend on it to give the
  // same picture at every run.
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned c = 0; c < depth; ++c) *bytes++ = fill(x, y, c);
  return p;
}

// The number of bytes in pixel is the depth, so {9} makes a one-channel picture and {9, 9} a
// two-channel one; the tests use those as sources that must be refused.
Fl_RGB_Image* uniform(unsigned width, unsigned height, const Bytes& pixel) {
  return picture(width, height, static_cast<unsigned>(pixel.size()),
                 [&](unsigned, unsigned, unsigned c) { return pixel[c]; });
}

// A smooth gradient with deterministic noise, like a small photograph.
Fl_RGB_Image* photoLike(unsigned width, unsigned height, unsigned depth) {
  // A constant start value makes the picture a function of its size and depth alone, so that two
  // calls with equal arguments can be compared byte for byte.
  uint32_t seed = 2024;
  return picture(width, height, depth, [&](unsigned x, unsigned y, unsigned c) {
    // The multiplication and addition wrap modulo 2^32, which is defined for unsigned values.
    seed = seed * 1664525u + 1013904223u;
    // The top four bits give 0 to 15, so the noise runs from -8 to 7.
    const int noise = static_cast<int>(seed >> 28) - 8;
    // Alpha falls from 255 at the left edge. The colours rise with x and y in different shares:
    // red takes 1 part x and 3 parts y, green 2 and 2, blue 3 and 1. In a 64 x 48 picture, red at
    // (32, 24) is (32 + 72) * 255 / 112 / 3 = 78 in whole-number division.
    const int base =
        c == 3 ? 255 - static_cast<int>(x * 255 / width)
               : static_cast<int>((x * (c + 1) + y * (3 - c)) * 255 / (width + height) / 3);
    // Without the clamp, noise at either end would wrap in the cast: 255 + 7 would become 6, and
    // -8 would become 248.
    return static_cast<unsigned char>(std::min(255, std::max(0, base + noise)));
  });
}

// The same, in steps of 48 levels: long runs of one colour, alpha in steps of its own.
Fl_RGB_Image* posterised(unsigned width, unsigned height, unsigned depth) {
  Fl_RGB_Image* p = photoLike(width, height, depth);
  unsigned char* bytes = mutablePixelsOf(p);
  // Whole-number division drops each sample to a multiple of 48, so 200 becomes 192 and 255
  // becomes 240. Alpha then gains 0 or 1, switching every 37 bytes, so it can change while the
  // colour stays the same. With depth 3, i % depth is at most 2 and nothing is added.
  for (size_t i = 0; i < size_t{width} * height * depth; ++i)
    bytes[i] = static_cast<unsigned char>(bytes[i] / 48 * 48 + (i % depth == 3 ? (i / 37) % 2 : 0));
  return p;
}

// Compares floats by pattern instead of by value, so that 0 and -0 count as different and a
// non-number can equal itself. The copy through memcpy is the defined way to read the bits.
uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The samples are given pixel by pixel with the channels together, and there should be exactly
// width * height * channels of them. The copy goes by the length of the list, so a longer list
// would run past the buffer and a shorter one would leave samples unset.
FloatImagePtr floatImage(int width, int height, int channels, const std::vector<float>& samples) {
  FloatImagePtr image = newFloatImage(width, height, channels);
  std::copy(samples.begin(), samples.end(), image->pixels.get());
  return image;
}

// The result bytes of an operator run with 1, 2, 3, 4 and all threads: they must all
// agree. Every loop sizes its team from omp_get_max_threads, which omp_set_num_threads sets.
void expectSameBytesAtEveryThreadCount(const std::function<Fl_RGB_Image*()>& run) {
  // Remembered before the first change, because omp_get_max_threads afterwards reports whatever
  // was set last.
  const int all = omp_get_max_threads();
  Bytes first;
  for (int threads : {1, 2, 3, 4, all}) {
    omp_set_num_threads(threads);
    ASSERT_EQ(omp_get_max_threads(), threads);
    PictureGuard result(run());
    ASSERT_NE(result.get(), nullptr);
    // The run with one thread comes first and becomes the measure for the others.
    if (first.empty())
      first = bytesOf(result.get());
    else
      EXPECT_EQ(bytesOf(result.get()), first) << threads << " threads";
  }
  // The setting outlives this function, so it is put back for the tests that follow.
  omp_set_num_threads(all);
}

// ---------------------------------------------------------------------------------------
// The operators written out literally: one thread, every step in the written order and precision,
// with the faults we mended (published gamma curve, all-black log mapping stays
// black, Reinhard's 0 / 0 is 0 and a non-number key counts as 0, non-numbers stay out of
// the extremes). The operators' fused, parallel passes must give exactly these bytes.
namespace reference {

// 1/255 rounded to single precision, written as a hexadecimal float so that no decimal conversion
// is involved. It is spelled out here instead of taken from floatpixel, so that the references do
// not lean on the code they check.
constexpr float K = 0x1.010102p-8f;

// A double-precision product rounded to single.
float product(double coefficient, float sample) {
  // The coefficient keeps its double precision until the product is made. Rounding the coefficient
  // to single first would change the last bit for some samples, and the comparisons are bit for
  // bit.
  return static_cast<float>(coefficient * static_cast<double>(sample));
}

// Scales all the samples, alpha included. The colour steps that follow skip alpha by striding over
// whole pixels.
std::vector<float> samplesOf(const Fl_RGB_Image* picture) {
  std::vector<float> v(pixelBytesOf(picture));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(pixelsOf(picture)[i]) * K;
  return v;
}

// Rounds to the nearest byte: 0.25 gives 63.75 + 0.5 = 64.25, cut to 64. Writing the first test as
// !(v < 1) sends non-numbers to 255 together with everything from 1 upward.
Bytes bytesOf(const std::vector<float>& samples) {
  Bytes out;
  for (float v : samples)
    out.push_back(!(v < 1.0f) ? 255
                  : v <= 0.0f ? 0
                              : static_cast<unsigned char>(std::trunc(v * 255.0f + 0.5f)));
  return out;
}

// Replaces red, green and blue in place by Y and the chromaticities x and y, in that order. Later
// steps therefore find the luminance in the first sample of a pixel.
void rgbToYxy(float* p) {
  const float r = p[0], g = p[1], b = p[2];
  // Every product is rounded to single before the sums, and the brackets give the order of the
  // sums. Float addition is not associative, so regrouping the terms would break the bit-for-bit
  // comparison.
  const float x = (product(0.41239079051481686, r) + product(0.35758427869346565, g)) +
                  product(0.18048077756808048, b);
  const float y = (product(0.21263901456156953, r) + product(0.7151685573869313, g)) +
                  product(0.07219230654494378, b);
  const float zr = product(0.019330819505597233, r), zg = product(0.11919471220074843, g),
              zb = product(0.9505320518631024, b);
  // X + Y + Z, again with a grouping that matters: the first two parts of Z, then X + Y, then the
  // last part of Z.
  const float s = ((zr + zg) + (x + y)) + zb;
  // Black has the sum 0 and would divide 0 by 0. A sum that is a non-number fails this test too,
  // and both cases come out as three zeros.
  if (s > 0.0f) {
    p[0] = y, p[1] = x / s, p[2] = y / s;
  } else {
    p[0] = p[1] = p[2] = 0.0f;
  }
}

// The way back from Y, x, y to red, green, blue. It divides by both chromaticities, so it needs
// them, and the luminance, above a small bound; everything else takes the second branch.
void yxyToRgb(float* p) {
  const float y = p[0], cx = p[1], cy = p[2];
  if (y > 1e-6f && cx > 1e-6f && cy > 1e-6f) {
    const float x = (cx * y) / cy;
    // x / cx is the sum X + Y + Z, so taking X and Y away from it leaves Z. The value is built up
    // from the rounded x, not from Y * (1 - cx - cy) / cy, which would round differently.
    const float z = ((x / cx) - x) - y;
    p[0] = product(-1.5373831365983648, y) +
           (product(-0.49861077071132087, z) + product(3.2409699838253947, x));
    p[1] = product(1.8759678363221062, y) +
           (product(0.041555084575758044, z) - product(0.9692437524463969, x));
    p[2] = product(-0.20397688740384834, y) +
           (product(1.056971565832294, z) + product(0.05563003005731007, x));
  } else {  // the brackets' constants as published for black
    // For Y = 0 only the constants remain. They are not exactly 0, but they are far too small to
    // reach byte 1, and the negative green is cut to 0.
    p[0] = product(-1.5373831365983648, y) + 2.7423594e-6f;
    p[1] = product(1.8759678363221062, y) + -9.2768863e-7f;
    p[2] = product(-0.20397688740384834, y) + 1.1126016e-6f;
  }
}

// Log mapping written out step by step, with the published gamma curve.
Bytes logMapping(const Fl_RGB_Image* source, float gamma, float stops) {
  // The pixel stride. The colour steps touch the samples 0 to 2 of each pixel; a fourth sample,
  // alpha, passes them by and meets only the scaling and the gamma curve.
  const size_t d = static_cast<size_t>(source->d());
  const size_t n = static_cast<size_t>(source->w()) * static_cast<size_t>(source->h());
  std::vector<float> v = samplesOf(source);
  for (size_t i = 0; i < n; ++i) rgbToYxy(&v[i * d]);
  float lmax = 0.0f;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Negative values and non-numbers both count as 0, because neither is greater than 0.
    const float y = v[i * d] > 0.0f ? v[i * d] : 0.0f;
    if (y > lmax) lmax = y;
    // The small offset keeps the logarithm of a black pixel finite. It is added in single
    // precision and the logarithm taken in double, and the terms are summed in pixel order; the
    // operator has to reproduce all three.
    sum += std::log(static_cast<double>(y + 2.3e-5f));
  }
  // The exponential of the mean logarithm is the geometric mean of the luminance, which a few very
  // bright pixels pull up less than they would the ordinary mean.
  const float lavg = static_cast<float>(
      std::exp(sum / (static_cast<double>(source->w()) * static_cast<double>(source->h()))));
  // Two to the power of stops: 1 stop doubles the luminance, -2 stops leave a quarter of it, and 0
  // stops give exp(0), exactly 1.
  const float e = static_cast<float>(std::exp(static_cast<double>(stops) * 0.6931471805599453));
  if (lmax > 0.0f) {
    // The same as log(0.85) / log(0.5), about 0.234, because -1.4427 is 1 / log(0.5).
    const double b = std::log(static_cast<double>(0.85f)) * -1.4426954091025452;
    // The brightest luminance relative to the average. Exposure is left out of it, so raising the
    // stops lifts the pixels without moving the white point.
    const double r = static_cast<double>(lmax / lavg);
    const double divider = std::log10(r + 1.0), inverse = 1.0 / r;
    // Multiplying by the rounded reciprocal does not always give the same float as dividing by
    // lavg, so the pixels below must use the reciprocal as well.
    const float a = 1.0f / lavg;
    for (size_t i = 0; i < n; ++i) {
      const double yw = static_cast<double>(v[i * d] * a) * static_cast<double>(e);
      // This divisor runs from log(2) for black to log(10) for the brightest pixel at 0 stops.
      // There yw equals r, and if r is at least 2 the result is log(r + 1) / (log(10) * log10(r +
      // 1)), which is 1: the brightest pixel lands on white.
      const double interp = std::log(std::pow(inverse * yw, b) * 8.0 + 2.0);
      // Below 2, log(yw + 1) is replaced by a quotient of polynomials. At yw = 1 the first would
      // give 7 / 10 = 0.7 and the second gives 6.7662 / 9.7555 = 0.694, against log(2) = 0.693.
      // The bounds belong to the upper cases, so exactly 1 takes the second formula and exactly 2
      // the logarithm.
      const double l = yw < 1.0   ? ((6.0 + yw) * yw) / (yw * 4.0 + 6.0)
                       : yw < 2.0 ? ((0.7662 * yw + 6.0) * yw) / (yw * 3.7658 + 5.9897)
                                  : std::log(yw + 1.0);
      v[i * d] = static_cast<float>(l / (interp * divider));
    }
    // Runs after the luminance of the pixels has been replaced. The chromaticities have not been
    // touched, so the mapping changes brightness and keeps the hue.
    for (size_t i = 0; i < n; ++i) yxyToRgb(&v[i * d]);
  } else {  // all black (Lmax = 0): black colour channels, not 0 / 0
    // Alpha is left as it was, and the gamma curve below still applies to it.
    for (size_t i = 0; i < n; ++i) v[i * d] = v[i * d + 1] = v[i * d + 2] = 0.0f;
  }
  // False for exactly 1 and also for a non-number, so both leave the samples as they are.
  if (gamma < 1.0f || gamma > 1.0f) {
    float slope = 4.5f, threshold = 0.018f;
    if (gamma >= 2.1f || gamma <= 1.9f) {
      // The further gamma lies from 2, the shorter and flatter the straight piece becomes. For
      // 2.2, k is 0.2 * 7.5 = 1.5, which gives a slope of 3 and a threshold of 0.012. Strictly
      // between 1.9 and 2.1 the plain 4.5 and 0.018 stay.
      const float k = gamma >= 2.1f ? (gamma - 2.0f) * 7.5f : (2.0f - gamma) * 7.5f;
      slope = 4.5f / k;
      threshold = 0.018f / k;
    }
    // Gamma 0 gives an infinite exponent and a negative gamma a negative one. Both are accepted
    // values with a defined result, and the tests of the curve cover them.
    const double exponent = static_cast<double>(0.9f / gamma);
    // Takes in all samples, alpha too. At gamma 2.2 a sample of 0.5 becomes 0.753 * 1.099 - 0.099
    // = 0.729, which is byte 186.
    for (float& s : v)
      s = threshold >= s ? s * slope
                         : static_cast<float>(std::pow(static_cast<double>(s), exponent) *
                                                  static_cast<double>(1.099f) -
                                              static_cast<double>(0.099f));
  }
  return bytesOf(v);
}

// Reinhard 2005 written out step by step.
Bytes reinhard(const Fl_RGB_Image* source, float p, float q, float a, float k) {
  const size_t d = static_cast<size_t>(source->d());
  const size_t n = static_cast<size_t>(source->w()) * static_cast<size_t>(source->h());
  std::vector<float> v = samplesOf(source), lum(n);
  for (size_t i = 0; i < n; ++i) {
    const float* c = &v[i * d];
    // The grouping is part of the definition here as well: red and green are added first, then
    // blue.
    const float l = (0.2126f * c[0] + 0.7152f * c[1]) + 0.0722f * c[2];
    lum[i] = l > 0.0f ? l : 0.0f;
  }
  // A larger p makes f smaller, which lowers the adaptation level and so brightens the result. For
  // p = 1, f is 0.368.
  const float f = static_cast<float>(std::exp(-static_cast<double>(p)));
  float lav = 0.0f, key = 0.0f;
  bool negativeKey = false;
  // The statistics are skipped when a and k are both 1 and q is not 0. The level then depends on
  // the sample alone, and the key keeps its starting value 0, which a negative q goes on to use.
  if (a != 1.0f || k != 1.0f || q == 0.0f) {
    double s1 = 0.0, s2 = 0.0;
    float lmax = lum[0], lmin = lum[0];
    for (float l : lum) {
      // Both sums run in pixel order in double precision. The operator spreads this work over
      // threads and still has to arrive at the same last bit.
      s1 += std::log(static_cast<double>(l + 2.3e-5f));
      s2 += l;
      lmax = std::max(lmax, l);
      lmin = std::min(lmin, l);
    }
    const double count = static_cast<double>(static_cast<uint32_t>(n));
    lav = static_cast<float>(s2 / count);
    const float g = static_cast<float>(std::exp(s1 / count));
    const double lnMax = std::log(static_cast<double>(lmax));
    const double spread = lnMax - std::log(static_cast<double>(lmin));
    // The first candidate for the key sets the average itself against the logarithm of the
    // maximum; the second one, further down, uses the logarithm of the average.
    const float k1 = static_cast<float>((lnMax - g) / spread);
    // Written as a negation so that a non-number is accepted here and does not move on to the
    // second candidate. It is turned into 0 below.
    if (!(k1 < 0.0f)) {
      key = k1;
    } else {
      const float k2 = static_cast<float>((lnMax - std::log(static_cast<double>(g))) / spread);
      if (!(k2 < 0.0f))
        key = k2;
      else
        negativeKey = true;
    }
  }
  // An all-black picture gets here: its extremes both have the logarithm minus infinity, and their
  // difference is a non-number.
  if (std::isnan(key)) key = 0.0f;
  // A key that came out negative both ways overrides even a contrast that was given. Otherwise a
  // positive q is used as it is, and 0 or less means a contrast from the key: a key of 0.5 gives
  // 0.3 + 0.7 * 0.379 = 0.565.
  const float m = negativeKey ? 0.3f
                  : q > 0.0f
                      ? q
                      : static_cast<float>(0.3 + 0.7 * std::pow(static_cast<double>(key), 1.4));
  // Started the wrong way round, so that the first ordinary value replaces both.
  float hi = -1e6f, lo = 1e6f;
  // Compresses one sample to x / (x + level), so a sample equal to its level becomes 0.5, and
  // notes the extremes for the stretch at the end. The case of 0 over 0 is taken out first and
  // gives 0.
  auto respond = [&](float& x, double level) {
    x = x == 0.0f && level == 0.0
            ? 0.0f
            : static_cast<float>(static_cast<double>(x) / (level + static_cast<double>(x)));
    // Both comparisons are false for a non-number, so it cannot spoil the extremes and with them
    // the whole picture.
    if (x > hi) hi = x;
    if (x < lo) lo = x;
  };
  // The simple loop: one level for a pixel, from its luminance, applied to all its samples. Alpha
  // goes through the same compression and counts towards the extremes.
  if (a == 1.0f && k == 0.0f) {
    for (size_t i = 0; i < n; ++i) {
      const double level = std::pow(static_cast<double>(lum[i] * f), static_cast<double>(m));
      for (size_t j = 0; j < d; ++j) respond(v[i * d + j], level);
    }
  } else {
    double cav[3] = {0.0, 0.0, 0.0};
    // The channel averages carry the weight k * (1 - a). When either factor is 0 they cannot
    // affect the result, so they stay 0 and are not summed.
    if (k != 0.0f && a != 1.0f) {
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < 3; ++j) cav[j] += v[i * d + j];
      // The pixel count passes through single precision, and the sums are multiplied by the
      // reciprocal. Dividing by n directly could differ in the last bit.
      const double perPixel = 1.0 / static_cast<double>(static_cast<float>(n));
      for (double& c : cav) c *= perPixel;
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < 3; ++j) {
        const float x = v[i * d + j];
        // The local level: k mixes the sample's own value with the pixel's luminance. The global
        // level on the next lines mixes the averages of the picture in the same way, and a then
        // mixes local with global.
        const float il = x * k + lum[i] * (1.0f - k);
        const float ig = static_cast<float>(cav[j] * static_cast<double>(k) +
                                            static_cast<double>(lav * (1.0f - k)));
        const float ia = ig * (1.0f - a) + il * a;
        // With k above 1 the level can be negative, and its power is then a non-number unless the
        // exponent is whole. Such a sample stays a non-number and ends as byte 255.
        respond(v[i * d + j], std::pow(static_cast<double>(ia * f), static_cast<double>(m)));
      }
  }
  // Equal extremes, as in a uniform grey picture, would divide by 0, so the values are then left
  // as they were compressed.
  if (hi != lo) {
    const float r = 1.0f / (hi - lo);
    // Stretches the three colour samples only. Alpha is not stretched, even after the simple loop,
    // where it took part in finding the extremes.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < 3; ++j) v[i * d + j] = (v[i * d + j] - lo) * r;
  }
  return bytesOf(v);
}

}  // namespace reference

// ---------------------------------------------------------------------------------------
// Float working image

TEST(FloatImage, ByteScaleIsOneOver255InSinglePrecision) {
  // The bit pattern is checked as well as the value, because every conversion starts with this
  // factor and one wrong last bit in it would show up in all the results.
  EXPECT_EQ(bitsOf(floatpixel::byteScale), 0x3B808081u);
  EXPECT_EQ(floatpixel::byteScale, static_cast<float>(1.0 / 255.0));
}

// With 256 pixels in a row each channel meets every byte. The offsets for channel and row wrap in
// the cast, so x = 200 in channel 1 gives 267 - 256 = 11, and channels swapped by mistake would be
// noticed.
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
    // In FLTK a non-zero alloc_array makes the image delete its pixel array itself. The picture
    // from toPicture has 0 here, while the copy applyEclahe returns has 1.
    EXPECT_EQ(back.get()->alloc_array, 0);
    EXPECT_EQ(bytesOf(back.get()), bytesOf(source.get()));
  }
}

TEST(FloatImage, RefusesMissingEmptyGreyAndOversizedPictures) {
  // The four bytes are all the storage behind the pictures below. A refusal has to come from the
  // sizes alone, since reading the pixels of the larger cases would run far past this array.
  unsigned char pixel[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    int width, height, depth;
  };
  // The last case is chosen because 46341 squared is 2147488281, just above 2^31 - 1, so the pixel
  // count alone no longer fits a signed 32-bit number.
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
    // Depths 1 and 2 are left out here: newFloatImage is also used for one-channel images, such as
    // the luminance further down, so a depth below 3 does not by itself make a size invalid.
    if (c.depth >= 3) {
      EXPECT_EQ(newFloatImage(c.width, c.height, c.depth), nullptr) << c.what;
    }
  }
  EXPECT_NE(newFloatImage(2, 2, 3), nullptr);
  // The size and depth are fine and only the pixel pointer is missing, so this checks the null
  // test on the buffer and not the one on the picture.
  Fl_RGB_Image noBuffer(static_cast<const unsigned char*>(nullptr), 2, 2, 3, 0);
  EXPECT_EQ(fromPicture(&noBuffer), nullptr);
  EXPECT_EQ(luminance(nullptr), nullptr);
  EXPECT_EQ(toPicture(nullptr), nullptr);
  FloatImagePtr lum = floatImage(1, 1, 1, {0.5f});
  EXPECT_EQ(luminance(lum.get()), nullptr) << "a one-channel image has no luminance";
}

// Pins both ends and the rounding. 0.5 / 255 scales to 0.5, and adding 0.5 gives 1; 0.49 / 255
// reaches 0.99 and is cut to 0. Non-numbers become 255, because the upper test asks whether the
// value is not below 1.
TEST(FloatImage, ToByteThresholds) {
  const struct {
    float value;
    unsigned char byte;
  } cases[] = {
      {1.0f, 255},        {1.5f, 255},         {inf, 255},  {nan, 255},
      {0.0f, 0},          {-0.0f, 0},          {-0.5f, 0},  {-inf, 0},
      {0.5f / 255.0f, 1}, {0.49f / 255.0f, 0}, {0.5f, 128}, {254.4f / 255.0f, 254},
      {0.9999f, 255},
  };
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.value);
  // One row with a single channel, which toPicture accepts, so the sample i becomes byte i.
  FloatImagePtr image = floatImage(static_cast<int>(samples.size()), 1, 1, samples);
  PictureGuard bytes(toPicture(image.get()));
  ASSERT_NE(bytes.get(), nullptr);
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(pixelsOf(bytes.get())[i], cases[i].byte) << "value " << cases[i].value;
}

TEST(FloatImage, LuminanceOfBlackWhitePrimariesAndOddValues) {
  // Six RGBA pixels: black, white, red, green, one with negative colours, and one with a
  // non-number. Black has alpha 1 and white alpha 0, so a luminance that took alpha in would be
  // seen at once.
  FloatImagePtr image = floatImage(
      6, 1, 4, {0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, -1, -1, 0, nan, 0, 0, 0});
  FloatImagePtr lum = luminance(image.get());
  ASSERT_NE(lum, nullptr);
  EXPECT_EQ(lum->channels, 1);
  // The results must be exact, so the three weights have to add up to precisely 1 for white in
  // single precision. The negative pixel and the non-number both become 0.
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
  // Alpha 0.25 is 63.75 on the byte scale and rounds up to 64. The tiny colours left over from the
  // conversion round to 0.
  EXPECT_EQ(bytesOf(bytes.get()), (Bytes{0, 0, 0, 64}));
}

TEST(FloatImage, YxyConversionsFollowTheReferenceOrderBitForBit) {
  // Colours whose rounding depends on the order of the sums and on rounding each product.
  const Bytes colours[] = {{0, 0, 0},     {255, 255, 255}, {1, 0, 0},      {0, 1, 0},
                           {0, 0, 1},     {255, 0, 0},     {0, 255, 0},    {0, 0, 255},
                           {13, 200, 77}, {254, 1, 128},   {90, 90, 91},   {17, 255, 3},
                           {128, 64, 32}, {3, 5, 250},     {201, 199, 200}};
  for (const Bytes& c : colours) {
    FloatImagePtr image = floatImage(
        1, 1, 3,
        {floatpixel::fromByte(c[0]), floatpixel::fromByte(c[1]), floatpixel::fromByte(c[2])});
    float expected[3];
    // The reference starts from the samples of the working image itself, before the conversion
    // overwrites them, so a difference can only come from the conversion.
    for (int i = 0; i < 3; ++i) expected[i] = image->pixels[i];
    reference::rgbToYxy(expected);
    rgbToYxy(image.get());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bitsOf(image->pixels[i]), bitsOf(expected[i]))
          << "Yxy " << i << " of " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    // Continues from the reference's own Yxy values. They have just been compared with the
    // image's, so the way back starts from equal input and is tested on its own.
    reference::yxyToRgb(expected);
    yxyToRgb(image.get());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bitsOf(image->pixels[i]), bitsOf(expected[i]))
          << "RGB " << i << " of " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
  }
}

TEST(FloatImage, ByteTablesGiveTheWorkingImagesValuesForEveryColour) {
  const floatpixel::ByteTables& tables = floatpixel::byteTables();
  // Goes through all 2^24 colours. ASSERT stops at the first difference, as a faulty table could
  // otherwise report millions.
  for (uint32_t colour = 0; colour < (1u << 24); ++colour) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(colour >> 16),
                                  static_cast<unsigned char>(colour >> 8),
                                  static_cast<unsigned char>(colour)};
    float p[3] = {floatpixel::fromByte(rgb[0]), floatpixel::fromByte(rgb[1]),
                  floatpixel::fromByte(rgb[2])};
    // Has to come before toYxy, which overwrites p in place.
    const float lum = floatpixel::luminanceOf(p);
    floatpixel::toYxy(p);
    float q[3];
    tables.toYxy(rgb, q);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bitsOf(q[i]), bitsOf(p[i])) << "colour " << colour;
    ASSERT_EQ(bitsOf(tables.yxyLuminance(rgb)), bitsOf(p[0])) << "colour " << colour;
    ASSERT_EQ(bitsOf(tables.luminance(rgb)), bitsOf(lum)) << "colour " << colour;
  }
}

TEST(FloatImage, WhiteHasTheD65Chromaticity) {
  FloatImagePtr image = floatImage(1, 1, 3, {1, 1, 1});
  rgbToYxy(image.get());
  // The standard D65 white point is x = 0.3127, y = 0.3290. The tolerance allows for the
  // four-digit rounding of these figures.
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
  // The working image of this picture holds 2^24 * 3 floats, about 201 million bytes, so this test
  // needs far more memory than most others here.
  FloatImagePtr image = fromPicture(source.get());
  rgbToYxy(image.get());
  yxyToRgb(image.get());
  PictureGuard back(toPicture(image.get()));
  EXPECT_EQ(bytesOf(back.get()), bytesOf(source.get()));
}

// ---------------------------------------------------------------------------------------
// Log mapping

TEST(LogMapping, GammaCurveBranches) {
  // The values lie on and around the borders at 1.9 and 2.1. Gamma 0 and 4 are both 2 away from
  // the middle, so k is 15 for each and they share the slope 4.5 / 15 = 0.3 and the threshold
  // 0.0012.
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
    // The other fields of an inactive curve are not part of the promise, so they are not looked
    // at.
    if (!c.active) continue;
    // The tolerance is relative, because the difference between gamma and 2 is taken in single
    // precision and its rounding error is then multiplied up.
    EXPECT_NEAR(curve.slope, c.slope, 2e-6 * c.slope) << "gamma " << c.gamma;
    EXPECT_NEAR(curve.threshold, c.threshold, 2e-6 * c.threshold) << "gamma " << c.gamma;
    EXPECT_EQ(curve.exponent, 0.9f / c.gamma);
  }
}

TEST(LogMapping, GammaCurveSamples) {
  const GammaCurve paper = gammaCurve(2.2f);
  EXPECT_EQ(applyGammaCurve(paper, 0.01f), 0.01f * paper.slope) << "linear below the threshold";
  // Worked out in double, this gives about 0.729, and so also lies within the bound of 0.8 checked
  // below.
  const double power = std::pow(0.5, 0.9 / 2.2) * 1.099 - 0.099;
  EXPECT_NEAR(applyGammaCurve(paper, 0.5f), power, 1e-6) << "a mid-tone stays a mid-tone";
  EXPECT_LT(applyGammaCurve(paper, 0.5f), 0.8f);
  // For these gammas the curve must keep both ends in place. 0 falls on the straight piece and
  // stays 0. 1 gives 1.099 - 0.099 whatever the exponent, since any power of 1 is 1.
  for (float gamma : {-10.0f, -1.0f, 0.0f, 0.5f, 1.5f, 2.0f, 2.2f, 10.0f}) {
    const GammaCurve curve = gammaCurve(gamma);
    EXPECT_EQ(applyGammaCurve(curve, 0.0f), 0.0f) << "gamma " << gamma;
    EXPECT_EQ(floatpixel::toByte(applyGammaCurve(curve, 1.0f)), 255) << "gamma " << gamma;
  }
  // 0.5 to an infinite power is 0, which leaves -0.099. With gamma -2 the exponent is -0.45, and
  // 1.366 * 1.099 - 0.099 = 1.40 lies beyond white.
  EXPECT_LT(applyGammaCurve(gammaCurve(0.0f), 0.5f), 0.0f) << "an infinite exponent";
  EXPECT_GE(applyGammaCurve(gammaCurve(-2.0f), 0.5f), 1.0f) << "a negative exponent";
}

// A grey picture keeps grey chromaticity, so each output grey is 255 × the mapped
// luminance, worked out here in double from the formulas of Drago's fast mapping.
Bytes referenceLogMappingOfGreys(const Bytes& greys, double exposureStops) {
  // The luminance of a grey is the grey itself, because the weights of the luminance row add up to
  // 1. That is what lets this version do without any colour conversion.
  std::vector<double> y;
  double lmax = 0, logSum = 0;
  for (unsigned char g : greys) {
    y.push_back(g / 255.0);
    lmax = std::max(lmax, y.back());
    logSum += std::log(y.back() + 2.3e-5);
  }
  const double lavg = std::exp(logSum / static_cast<double>(greys.size()));
  // Kept free of the exposure, as in the operator, so that stops shift the greys against a fixed
  // white point.
  const double range = lmax / lavg;
  const double b = std::log(0.85) / std::log(0.5);
  Bytes out;
  for (double v : y) {
    const double yw = v / lavg * std::pow(2.0, exposureStops);
    const double l = yw < 1   ? (6 + yw) * yw / (4 * yw + 6)
                     : yw < 2 ? (0.7662 * yw + 6) * yw / (3.7658 * yw + 5.9897)
                              : std::log(yw + 1);
    const double mapped = l / (std::log10(range + 1) * std::log(2 + 8 * std::pow(yw / range, b)));
    // The minimum cuts what a positive exposure pushes beyond white, before the value is rounded
    // to a byte.
    out.push_back(static_cast<unsigned char>(std::lround(std::min(1.0, mapped) * 255)));
  }
  return out;
}

TEST(LogMapping, GreysMatchAnIndependentReference) {
  const Bytes greys = {0, 10, 40, 90, 128, 170, 220, 255};
  for (double stops : {0.0, 1.0, -1.5}) {
    // One pixel for each grey. Black and white are both in the list, so the offset in the
    // logarithm and the largest luminance both count.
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
  // The factor is 2 to the power of stops, written out because adaptiveLogMap takes a factor where
  // applyLogMapping takes stops. The stops are whole numbers, so the factors are exact.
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
      // The first sample of each pixel is the luminance after rgbToYxy, hence the step of depth
      // samples.
      for (size_t i = 0; i < image->pixelCount(); ++i) {
        const float y = image->pixels[i * depth];
        lmax = std::max(lmax, y);
        logSum += std::log(static_cast<double>(y + 2.3e-5f));
      }
      // The divisor is the pixel count of the 40 x 30 source made above, and the two have to be
      // changed together.
      const float lavg = static_cast<float>(std::exp(logSum / (40.0 * 30.0)));
      adaptiveLogMap(image.get(), lmax, lavg, 0.85f, c.factor);
      yxyToRgb(image.get());
      const GammaCurve curve = gammaCurve(c.gamma);
      // An inactive curve ends the loop before its first step. An active one is applied to alpha
      // as well.
      for (size_t i = 0; i < image->sampleCount() && curve.active; ++i)
        image->pixels[i] = applyGammaCurve(curve, image->pixels[i]);
      PictureGuard expected(toPicture(image.get()));
      PictureGuard result(applyLogMapping(source.get(), c.gamma, c.stops));
      EXPECT_EQ(bytesOf(result.get()), bytesOf(expected.get()))
          << "gamma " << c.gamma << " depth " << depth;
    }
  }
}

// Pictures for the literal comparisons: every kind of content the operators treat specially.
struct Sample {
  const char* what;
  // Builds a fresh picture at each call, which the caller owns. A function is kept instead of a
  // picture so that the larger samples exist only while they are being tested.
  std::function<Fl_RGB_Image*()> make;
};

std::vector<Sample> literalSamples() {
  return {
      {"photo 40 x 30 RGB", [] { return photoLike(40, 30, 3); }},
      {"photo 37 x 23 RGBA", [] { return photoLike(37, 23, 4); }},
      // More pixels than one block (2^15) of the ordered sums: three blocks, the last short.
      {"photo 300 x 250 RGB", [] { return photoLike(300, 250, 3); }},
      {"photo with a black pixel",
       [] {
         // Blackens pixel 17 of the first row. One black pixel sends the logarithm of the smallest
         // luminance to minus infinity, a case the noisy photograph need not contain.
         Fl_RGB_Image* p = photoLike(20, 12, 3);
         std::memset(mutablePixelsOf(p) + 3 * 17, 0, 3);
         return p;
       }},
      {"uniform grey",
       [] {
         return uniform(9, 4, {120, 120, 120});
       }},
      // Runs of equal pixels, which the operators do not work out twice; alpha changes
      // within runs of one colour.
      {"posterised photo 260 x 150 RGB", [] { return posterised(260, 150, 3); }},
      {"posterised photo 97 x 61 RGBA", [] { return posterised(97, 61, 4); }},
      {"white and black",
       [] {
         // Colours switch between black and white from pixel to pixel, so there are no runs. Alpha
         // climbs from 0 to 200 in steps of 40.
         return picture(6, 2, 4, [](unsigned x, unsigned, unsigned c) {
           return static_cast<unsigned char>(c == 3 ? 40 * x : x % 2 ? 255 : 0);
         });
       }},
      {"all black, alpha ramp",
       [] {
         // The colours are black throughout, so the log mapping takes its branch for a largest
         // luminance of 0, while the alpha ramp shows that alpha is still handled there.
         return picture(5, 3, 4, [](unsigned x, unsigned, unsigned c) {
           return static_cast<unsigned char>(c == 3 ? 60 * x : 0);
         });
       }},
      {"saturated primaries",
       [] {
         // The column chooses the channel at 255 and the row the one at 7. On the diagonal the two
         // coincide and 255 wins, which leaves pure primaries.
         return picture(3, 3, 3, [](unsigned x, unsigned y, unsigned c) {
           return static_cast<unsigned char>(c == x ? 255 : c == y ? 7 : 0);
         });
       }},
  };
}

TEST(LogMapping, MatchesTheStepByStepReference) {
  // 2.1 and 1.9 sit on the borders of the gamma branches and 2.0 between them. 12 stops multiply
  // the luminance by 4096, which carries most tones past white, and the non-number switches the
  // curve off.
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
  // The middle pixel is grey 84 in the source. It should come out brighter but clearly short of
  // white.
  EXPECT_GT(out[32 * 3], 100);
  EXPECT_LT(out[32 * 3], 240);
  // Equal neighbours are allowed, since two source greys may round to the same byte.
  for (unsigned x = 1; x < 64; ++x) EXPECT_GE(out[x * 3], out[(x - 1) * 3]) << "monotonic";
}

TEST(LogMapping, AllBlackStaysBlackAndAlphaFollowsTheCurve) {
  for (float gamma : {1.0f, 2.2f, 0.0f, -3.0f, 0.5f}) {
    // Alpha takes 0, 85, 170 and 255 across the four columns, so both pieces of the curve are
    // reached.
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
      // Alpha is compared with the curve's own result and not with a number, as it depends on
      // gamma. At gamma 0, for example, 85 and 170 drop to 0 and 255 stays 255.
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
    // Each sample is compared with the same channel of the first pixel. The channels are not
    // compared with one another, because the way through Yxy may round them apart.
    for (size_t i = 4; i < out.size(); ++i) EXPECT_EQ(out[i], out[i % 4]) << "grey " << int(grey);
  }
}

TEST(LogMapping, RefusesBadSourcesAndLeavesTheSourceAlone) {
  EXPECT_EQ(applyLogMapping(nullptr, 1.0f, 0.0f), nullptr);
  PictureGuard grey(uniform(3, 3, {9, 9}));
  EXPECT_EQ(applyLogMapping(grey.get(), 1.0f, 0.0f), nullptr);
  PictureGuard source(photoLike(20, 10, 3));
  // Taken before the run, so that a write into the source's own pixels would be found.
  const Bytes before = bytesOf(source.get());
  PictureGuard result(applyLogMapping(source.get(), 2.2f, 1.0f));
  EXPECT_EQ(bytesOf(source.get()), before);
}

// ---------------------------------------------------------------------------------------
// Reinhard 2005

struct ReinhardParams {
  // One set of settings, in the order applyReinhard05 takes them. They are kept as doubles for the
  // double-precision reference and narrowed to float for the operator.
  double p, q, a, k;
};

// The operator in double precision, straight from its formulas, for small pictures.
Bytes referenceReinhard(const Fl_RGB_Image* source, const ReinhardParams& r) {
  // This version has no key: q is used as it stands, so the cases must give a positive one. The
  // picture must also contain different values, because hi - lo is divided by without a check.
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
    // Alpha takes part only in the simple loop. In the general loop it keeps the value it was read
    // with.
    for (int c = 0; c < (simple ? d : 3); ++c) {
      double& x = v[i * d + c];
      // a = 1 uses the pixel's own level and a = 0 the level of the whole picture. Within each, k
      // = 1 looks at the channel and k = 0 at the luminance.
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
      // The stretch covers the three colours. Alpha is rounded as it is.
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
      // Indexed by row, column and channel. The values are picked by hand to include a channel at
      // 0, channels at 255, a pure grey and an alpha of 0.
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
      // Narrowed once, so that the operator and the separate steps start from identical floats. A
      // value such as 0.3 is not the same number in both precisions.
      const float p = float(r.p), q = float(r.q), a = float(r.a), k = float(r.k);
      FloatImagePtr image = fromPicture(source.get());
      // Taken before reinhardCore runs, because that overwrites the image in place and needs the
      // luminance of the original colours.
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
    // The operator does not change its source, so one picture serves all the settings.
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
    // The contrast that must give the same samples as q, although it is passed in directly.
    float q, sameAsQ;
  } cases[] = {{"derived contrast", 0.0f, 0.3f}, {"negative contrast", -1.0f, 0.3f}};
  const std::vector<float> colours = {0.2f, 0.4f, 0.6f, 0.9f, 0.1f, 0.5f,
                                      0.3f, 0.3f, 0.8f, 0.7f, 0.2f, 0.1f};
  for (const auto& c : cases) {
    // Two copies are needed because reinhardCore works in place. With k at 0.5 the levels stay
    // above 0 even though the luminance is 0: a red of 0.2 has the local level 0.1.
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
  // Starts at the first alpha and steps by whole RGBA pixels.
  for (size_t i = 3; i < before.size(); i += 4) {
    EXPECT_EQ(g[i], before[i]) << "the general loop keeps alpha";
    changed += s[i] != before[i];
  }
  // The picture has 16 * 8 = 128 alphas in 512 bytes, so the bound of 512 / 8 = 64 asks for more
  // than half of them to change.
  EXPECT_GT(changed, static_cast<int>(before.size() / 8)) << "the simple loop reshapes alpha";
}

TEST(Reinhard05, BlackPixelGivesTheBaseContrast) {
  // Lmin = 0 makes the key's spread infinite and the key 0, so a derived contrast is 0.3.
  PictureGuard source(photoLike(12, 9, 3));
  // All three channels have to be 0, as one that is not would leave the pixel some luminance and
  // the spread finite.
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
    // Grey 100 is 0.392. The logarithm of the maximum is -0.936, so both candidates for the key
    // divide a negative number by a spread of 0 and come out as minus infinity.
    const double v = 100 / 255.0;
    // The level is (0.392 * 0.368) ^ 0.3 = 0.559, and 0.392 / 0.951 is 0.412, or about 105 on the
    // byte scale.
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
    // Alpha is 0 as well, so all four samples must stay 0, also in the simple loop, which works on
    // alpha. The extremes are equal, so no stretch follows.
    for (unsigned char b : bytesOf(result.get())) ASSERT_EQ(b, 0) << "q " << r.q << " a " << r.a;
  }
  PictureGuard source(photoLike(10, 10, 3));
  // Now only the first pixel is black, in a picture that is stretched. Its 0 is the smallest
  // compressed value, so it has to end at 0.
  std::memset(mutablePixelsOf(source.get()), 0, 3);
  PictureGuard simple(applyReinhard05(source.get(), 1.0f, 0.3f, 1.0f, 0.0f));
  EXPECT_EQ(bytesOf(simple.get())[0], 0);
}

TEST(Reinhard05, NonNumbersStayOutOfTheNormalisation) {
  FloatImagePtr image = floatImage(3, 1, 3, {0.2f, 0.4f, 0.6f, nan, 0.1f, 0.9f, 0.3f, 0.3f, 0.8f});
  FloatImagePtr lum = floatImage(3, 1, 1, {0.4f, 0.5f, 0.35f});
  // With a and k both 1 the level of a sample comes from that sample alone, so the non-number
  // cannot spread to its neighbours through an average.
  ASSERT_TRUE(reinhardCore(image.get(), lum.get(), 1.0f, 0.5f, 1.0f, 1.0f));
  // Stretched values lie between 0 and 1, so these starting points give way to whatever is found.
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
  // A refusal must come before the first write, since the caller would otherwise be left with a
  // half-processed image.
  EXPECT_EQ(image->pixels[0], 0.1f);
  EXPECT_EQ(applyReinhard05(nullptr, 1, 0.3f, 0.5f, 0), nullptr);
  PictureGuard grey(uniform(3, 3, {9}));
  EXPECT_EQ(applyReinhard05(grey.get(), 1, 0.3f, 0.5f, 0), nullptr);
}

// ---------------------------------------------------------------------------------------
// eCLAHE

TEST(Eclahe, ClipLimit) {
  // The rule is clip * npix / 256, cut to a whole number: 1.9 * 76800 / 256 = 570. A clip of 0 or
  // less takes 16384 whatever the region size. 1.1 * 10 / 256 is cut to 0 and raised to 1, and a
  // result beyond 32 bits becomes the largest value.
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
  // The first case in steps: 10 is 6 over the limit 4, so each bin is to gain 6 / 4 = 1. That
  // gives 4, 1, 1, 3 with 3 counts left, and the walk, with step 4 / 3 = 1, places them in bins 1,
  // 2 and 3: 4, 2, 2, 4.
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
    // clipHistogram works in place, so it is given a copy and the case keeps its input.
    std::vector<uint32_t> h = c.before;
    clipHistogram(h.data(), 4, c.limit);
    EXPECT_EQ(h, c.after) << c.what;
  }
}

// clipHistogram written out plainly: each walk takes its step from the excess at its
// start and visits every step-th bin from there; a pass that places nothing ends the loop.
void referenceClip(std::vector<uint32_t>& h, uint32_t limit) {
  const unsigned bins = static_cast<unsigned>(h.size());
  uint32_t excess = 0;
  // The excess is what lies above the limit, added up over all bins before any of them is changed.
  for (uint32_t v : h) excess += static_cast<int32_t>(v - limit) > 0 ? v - limit : 0;
  // If the increment is larger than the limit, upper wraps to a huge number and no bin counts as
  // nearly full. With 100 counts, 4 bins and a limit of 2, the increment is 24, and the empty bins
  // rise to 24 in spite of the limit.
  const uint32_t increment = excess / bins, upper = limit - increment;
  // Three cases: above the limit a bin is cut to it; a bin that the increment would carry over the
  // limit takes just what it lacks; the others take the whole increment. Bins times increment is
  // at most the excess, so it cannot drop below 0 here.
  for (uint32_t& v : h) {
    if (v > limit)
      v = limit;
    else if (v > upper)
      excess -= v - upper, v = limit;
    else
      v += increment, excess -= increment;
  }
  while (excess > 0) {
    const uint32_t before = excess;
    for (unsigned start = 0; start < bins && excess > 0; ++start) {
      // The step spaces the remaining counts across the bins: 10 counts over 256 bins go to every
      // 25th bin. Once the counts are as many as the bins or more, the step is 1.
      const unsigned step = std::max(bins / excess, 1u);
      for (unsigned i = start; i < bins && excess > 0; i += step)
        if (h[i] < limit) ++h[i], --excess;
    }
    // When all bins have reached the limit nothing can be placed any more, and without this exit
    // the loop would not end.
    if (excess == before) break;
  }
}

TEST(Eclahe, ClipHistogramWalksLikeTheWalkOverEveryBin) {
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 600; ++round) {
    // Every third round uses the operator's own 256 bins. The others use 1 to 40, where bins /
    // excess takes awkward values and a single bin is possible.
    const unsigned bins = round % 3 == 0 ? 256 : 1 + next() % 40;
    // From round 300 on, limits of a photo's regions: excesses of many whole rounds.
    const uint32_t limit = round < 300 ? 1 + next() % 200 : 1000 + next() % 60000;
    std::vector<uint32_t> h(bins);
    // Some bins go as high as eight times the limit, the rest stay at or below it, so there is
    // excess to place and usually room to place it.
    for (uint32_t& v : h) v = next() % 4 == 0 ? next() % (limit * 8) : next() % (limit + 1);
    std::vector<uint32_t> expected = h;
    referenceClip(expected, limit);
    clipHistogram(h.data(), bins, limit);
    ASSERT_EQ(h, expected) << "round " << round;
  }
}

// The settings of one applyEclahe call, kept apart from the picture so that a test can pair two
// settings on the same source.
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

namespace reference {

// claheChannel written out plainly on one plane, with the mended faults: region counts of 0 leave
// the plane alone, the spreading walks end (referenceClip), the walk never steps before the
// plane, the weighted sums are 64-bit.
void claheChannel(Bytes& plane, uint32_t w, uint32_t h, unsigned char min, unsigned char max,
                  int across, int down, unsigned bins, float clip) {
  // A negative count turns into a very large unsigned number and is then cut to 256, which is why
  // -1 means 256 regions.
  uint32_t nx = std::min<uint32_t>(static_cast<uint32_t>(across), 256);
  uint32_t ny = std::min<uint32_t>(static_cast<uint32_t>(down), 256);
  // Whether the size divides is checked before one region is raised to two. A width of 641 with
  // one region across therefore passes, and is then split into two regions of 320 with a column
  // left over.
  if (nx == 0 || ny == 0 || w % nx != 0 || h % ny != 0 || min >= max) return;
  // A clip of exactly 1 or a non-number fails both comparisons and leaves the plane alone.
  if (!(clip < 1.0f || clip > 1.0f)) return;
  nx = std::max(nx, 2u);
  ny = std::max(ny, 2u);
  if (clip > 0.0f && clip < 1.1f) clip = 1.1f;
  if (bins == 0) bins = 512;
  const uint32_t xsize = w / nx, ysize = h / ny;
  if (xsize == 0 || ysize == 0) return;  // every block is empty
  const float npix = static_cast<float>(xsize * ysize);
  uint32_t limit = 16384;
  if (clip > 0.0f) {
    const float l = std::trunc(clip * npix / static_cast<float>(bins));
    // A float beyond the range of uint32_t has no defined conversion, so the size is checked
    // before the cast.
    limit = l < 4294967296.0f ? static_cast<uint32_t>(l) : UINT32_MAX;
    if (limit == 0) limit = 1;
  }
  unsigned char table[256] = {};
  // The range is at most 255, so with 256 bins a bin is one value wide and the table simply takes
  // min off. Fewer bins would gather neighbouring values.
  const unsigned binSize = (max - min) / bins + 1;
  for (unsigned v = min; v <= max; ++v) table[v] = static_cast<unsigned char>((v - min) / binSize);
  // Spreads the full count of a region over the range of the plane, so the last bin of an
  // unclipped histogram maps to max.
  const float scale = static_cast<float>(max - min) / npix;
  std::vector<std::vector<uint32_t>> maps(nx * ny);
  for (uint32_t r = 0; r < ny; ++r)
    for (uint32_t j = 0; j < nx; ++j) {
      // A band advances by the width its regions cover, not by the width of the plane. With 641
      // columns and two regions of 320, each band of regions starts one column earlier than the
      // row it should begin in. When the regions fill the width this is just r * ysize * w.
      const size_t start = r * (size_t{nx} * xsize + size_t{ysize - 1} * w) + size_t{j} * xsize;
      std::vector<uint32_t>& m = maps[r * nx + j];
      m.assign(bins, 0);
      for (uint32_t y = 0; y < ysize; ++y)
        for (uint32_t x = 0; x < xsize; ++x) ++m[table[plane[start + size_t{y} * w + x]]];
      referenceClip(m, limit);
      uint32_t sum = 0;
      for (uint32_t& bin : m) {
        // The running sum turns the histogram into the mapping in place: a value is raised in
        // proportion to how many pixels of its region are no brighter.
        sum += bin;
        const uint32_t value =
            static_cast<uint32_t>(static_cast<float>(sum) * scale + static_cast<float>(min));
        // Needed because clipping can leave more counts in the bins than there were pixels, and
        // the scaled sum then passes max.
        bin = value > max ? max : value;
      }
    }
  // Signed, because a first band of height 0 moves the position back by a whole row.
  int64_t position = 0;
  // There is one more band than regions, as the blocks lie between region centres. The first and
  // last are half as high and have a region on one side only, so upper and lower name the same
  // region there; the columns work alike.
  for (uint32_t b = 0; b <= ny; ++b) {
    const uint32_t subY = b == 0 || b == ny ? ysize / 2 : ysize;
    const uint32_t upper = b == 0 ? 0 : b - 1, lower = b == ny ? ny - 1 : b;
    for (uint32_t j = 0; j <= nx; ++j) {
      const uint32_t subX = j == 0 || j == nx ? xsize / 2 : xsize;
      const uint32_t left = j == 0 ? 0 : j - 1, right = j == nx ? nx - 1 : j;
      const uint32_t *lu = maps[upper * nx + left].data(), *ru = maps[upper * nx + right].data(),
                     *lb = maps[lower * nx + left].data(), *rb = maps[lower * nx + right].data();
      // The weights of the four corners add up to this number, so dividing by it gives a weighted
      // mean that lies between the four mapped values.
      const uint64_t num = uint64_t{subX} * subY;
      for (uint64_t y = 0; y < subY; ++y)
        for (uint64_t x = 0; x < subX; ++x) {
          unsigned char& v = plane[static_cast<size_t>(position) + y * w + x];
          const unsigned t = table[v];
          v = static_cast<unsigned char>(((subY - y) * ((subX - x) * lu[t] + x * ru[t]) +
                                          y * ((subX - x) * lb[t] + x * rb[t])) /
                                         num);
        }
      position += subX;
    }
    // The blocks of the band have already moved the position along one row, so subY - 1 rows
    // remain. If the blocks covered less than the row, the shortfall carries over into the next
    // band.
    position += (static_cast<int64_t>(subY) - 1) * w;
    position = std::max<int64_t>(position, 0);  // a band of height 0 first (ysize = 1)
  }
}

Bytes eclahe(const Fl_RGB_Image* source, int across, int down, float clip) {
  const uint32_t w = static_cast<uint32_t>(source->w()), h = static_cast<uint32_t>(source->h());
  const size_t d = static_cast<size_t>(source->d()), n = size_t{w} * h;
  Bytes out(pixelsOf(source), pixelsOf(source) + n * d);
  // The three colours are handled as separate planes, each with its own extremes, and alpha stays
  // as copied.
  for (size_t c = 0; c < 3; ++c) {
    Bytes plane(n);
    for (size_t i = 0; i < n; ++i) plane[i] = out[i * d + c];
    // The extremes are read through iterators into the plane, and claheChannel receives them by
    // value before it starts to overwrite it.
    const auto range = std::minmax_element(plane.begin(), plane.end());
    claheChannel(plane, w, h, *range.first, *range.second, across, down, 256, clip);
    for (size_t i = 0; i < n; ++i) out[i * d + c] = plane[i];
  }
  return out;
}

}  // namespace reference

TEST(Eclahe, MatchesTheStepByStepReference) {
  // One value fills most of a 13 × 20 region: limit 1 × 256 bins cannot hold its excess.
  auto flatRegions = [] {
    // 26 x 40 split two by two gives regions of 260 pixels, and 1.9 * 260 / 256 is cut to a limit
    // of 1. The 256 bins can then hold 256 counts, and 4 of the flat region's 260 are left over.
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
  // Constant mappings make the results independent of the pixel values, so only the weights are
  // tested. The four stand for upper left, upper right, lower left and lower right.
  const std::vector<uint32_t> zero(256, 0), hundred(256, 100), twoHundred(256, 200), forty(256, 40);
  unsigned char table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  unsigned char square[4] = {7, 7, 7, 7};
  // With two columns and two rows the weights are halves. The first pixel takes the upper left
  // alone, its right neighbour (0 + 100) / 2, the one below (0 + 200) / 2, and the last (0 + 100 +
  // 200 + 40) / 4 = 85.
  interpolateBlock(square, 2, zero.data(), hundred.data(), twoHundred.data(), forty.data(), 2, 2,
                   table, 0, 2);
  EXPECT_EQ(Bytes(square, square + 4), (Bytes{0, 50, 100, 85}));
  const std::vector<uint32_t> ten(256, 10), right(256, 200);
  unsigned char thirds[3] = {1, 2, 3};
  // A width that is no power of two: (2 * 10 + 200) / 3 = 73.3 and (10 + 2 * 200) / 3 = 136.7,
  // both cut and not rounded.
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
  // 65536 * 65536 is 2^32, which as a 32-bit divisor would be 0. 65535 * 65537 is 2^32 - 1, the
  // largest divisor that still fits, but its weighted sums do not.
  for (uint32_t subX : {65536u, 65535u}) {
    const uint32_t subY = subX == 65536u ? 65536u : 65537u;
    // The last two arguments ask for row 0 only, so a buffer of one row is enough for a block this
    // high.
    Bytes row(subX, 9);
    interpolateBlock(row.data(), subX, white.data(), white.data(), white.data(), white.data(), subX,
                     subY, table, 0, 1);
    for (unsigned char b : row) ASSERT_EQ(b, 255) << subX;
    // From black on the left to white on the right the result is a ramp of x * 255 / subX, which
    // shows an error in any column and not just at the ends.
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
  // The region comes straight from the pixel's coordinates. This is sound only if the regions
  // divide the picture exactly, as they do in the cases used.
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
    // Shifting by half a region makes the block number change at region centres. With regions of
    // 4, position 3 shifts to 5 and lies in block 1, one step past the centre of region 0, so
    // region 0 has the weight 3 of 4 and region 1 the rest.
    const unsigned shifted = pos + size / 2;
    const unsigned block = shifted / size;
    if (pos < size / 2 || block >= count) {
      // Before the first centre and after the last there is one region to look at. It is named
      // twice, so the weights can split in any way as long as they add up to the span.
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
      // Weighted along x within each pair of regions and then along y, in 64 bits. The division
      // comes once at the end, because cutting in between would lose counts.
      const uint64_t sum =
          uint64_t(wu) * (wl * maps[u * nx + l][t] + (sx - wl) * maps[u * nx + r][t]) +
          uint64_t(sy - wu) * (wl * maps[d * nx + l][t] + (sx - wl) * maps[d * nx + r][t]);
      out[y * w + x] = static_cast<unsigned char>(sum / (uint64_t(sx) * sy));
    }
  return out;
}

TEST(Eclahe, MatchesAPixelByPixelReference) {
  // The regions have even sides in all these cases, so the half blocks at the edges fill the rows
  // completely. With an odd side the walk drifts, and this direct version would no longer describe
  // it.
  const struct {
    unsigned w, h, nx, ny;
  } cases[] = {
      {8, 12, 2, 3}, {16, 8, 4, 2}, {12, 12, 3, 3}, {1024, 8, 2, 2}};  // the last: wide blocks
  for (const auto& c : cases) {
    PictureGuard source(photoLike(c.w, c.h, 3));
    // A clip of 0 sets the limit to 16384. The largest region here has 512 * 4 = 2048 pixels, so
    // nothing is clipped and the plain histogram is what is compared.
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
    // These settings are no error: the call still returns a picture, a copy equal to the source,
    // and not null.
    PictureGuard result(runEclahe(source.get(), c.run));
    ASSERT_NE(result.get(), nullptr) << c.what;
    EXPECT_EQ(bytesOf(result.get()), bytesOf(source.get())) << c.what;
  }
}

TEST(Eclahe, ParametersThatMeanTheSame) {
  const struct {
    EclaheCase c;
    // Settings that must give the same bytes as those in the case.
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
    // Without this the pair would also agree if both settings simply returned the picture
    // unchanged.
    EXPECT_NE(bytesOf(a.get()), bytesOf(source.get())) << c.what;
  }
}

TEST(Eclahe, KeepsAlphaAndSinglevaluedPlanes) {
  PictureGuard source(photoLike(40, 20, 4));
  // Makes the green plane a single value. Its smallest and largest value are then equal, and the
  // plane has to be passed over.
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
    // Positions in the plane, counted row by row. In the first case a band covers 1 + 3 + 1 = 5 of
    // 6 columns: band 0 writes 0 to 4, band 1 writes 5 to 9 and 11 to 15, and band 2 writes 16 to
    // 20. That leaves 10 and 21 to 23.
    std::vector<unsigned> skipped;
  } cases[] = {
      {"6 x 4, regions of 3 x 2", 6, 4, 2, 2, {10, 21, 22, 23}},
      {"5 x 4, one region across doubled", 5, 4, 1, 2, {8, 17, 18, 19}},
      {"5 x 2, ysize 1", 5, 2, 1, 2, {4, 5, 6, 7, 8, 9}},
      {"6 x 2, ysize 1, regions 3 wide", 6, 2, 2, 2, {5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    // The red plane has a different value at each position, up to 10 + 9 * 23 = 217, so a pixel
    // written at the wrong place can be told from its neighbour.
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
    // Makes sure the walk did something, as the skipped positions would also hold in a picture
    // left alone.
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
            // The results are weighted means of mappings that stay between the plane's extremes,
            // so no output may leave that range. A value from outside the plane would most likely
            // do so.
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
  // Both pictures stand on a buffer of three bytes and must be refused by their sizes, before a
  // pixel is read or a copy is made.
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
    // -7 marks the places operatorDefaults must not write. A caller's array holds four values, and
    // an operator with fewer settings has to leave the rest as they were.
    float values[4] = {-7, -7, -7, -7};
    ASSERT_TRUE(operatorDefaults(c.mode, values));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(values[i], i < c.count ? c.defaults[i] : -7.0f)
          << "mode " << c.mode << " value " << i;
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
  // The 9s lie beyond the two settings of the log mapping, and the result has to be the same as if
  // they were not there.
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
  // Expected counts after cutting towards zero: 8.9 counts as 8 and -3.7 as -3. A non-number
  // becomes 0, which leaves the picture unchanged, and values too large for an int behave like 256
  // in either direction.
  const struct {
    float across, down;
    int sameAcross, sameDown;
  } cases[] = {
      {8.9f, 4.5f, 8, 4},    {-3.7f, 2.0f, -3, 2},   {nan, 2.0f, 0, 2},
      {1e10f, 2.0f, 256, 2}, {-1e10f, 2.0f, 256, 2}, {2.0f, inf, 2, 256},
  };
  for (const auto& c : cases) {
    const float params[4] = {c.across, c.down, 1.9f, 0.0f};
    PictureGuard via(applyOperator(modeEclahe, source.get(), params));
    PictureGuard direct(applyEclahe(source.get(), c.sameAcross, c.sameDown, 1.9f));
    EXPECT_EQ(bytesOf(via.get()), bytesOf(direct.get())) << c.across << " x " << c.down;
  }
}

TEST(Operators, ResultBytesDoNotDependOnTheThreadCount) {
  // Large enough that every loop takes all its threads (the teams are sized by the work):
  // 31 blocks of the ordered sums, and sizes that split unevenly.
  PictureGuard source(photoLike(1278, 798, 4));
  const Fl_RGB_Image* s = source.get();
  expectSameBytesAtEveryThreadCount([s] { return applyLogMapping(s, 1.0f, 0.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyLogMapping(s, 2.2f, 1.5f); });
  expectSameBytesAtEveryThreadCount([s] { return applyReinhard05(s, 1.0f, 0.3f, 0.5f, 0.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyReinhard05(s, 0.5f, 0.0f, 0.3f, 0.7f); });
  expectSameBytesAtEveryThreadCount([s] { return applyReinhard05(s, 1.0f, 0.6f, 1.0f, 0.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyEclahe(s, 2, 2, 1.9f); });
  expectSameBytesAtEveryThreadCount([s] { return applyEclahe(s, 6, 7, 3.0f); });
  expectSameBytesAtEveryThreadCount([s] { return applyEclahe(s, 1, 2, 1.9f); });  // drifting walk
  // The same size with long runs of one colour. The threads cut such runs at different places, and
  // the result must not depend on where.
  PictureGuard runs(posterised(1278, 798, 4));
  const Fl_RGB_Image* r = runs.get();
  expectSameBytesAtEveryThreadCount([r] { return applyLogMapping(r, 2.2f, 0.0f); });
  expectSameBytesAtEveryThreadCount([r] { return applyReinhard05(r, 1.0f, 0.0f, 0.5f, 0.5f); });
  expectSameBytesAtEveryThreadCount([r] { return applyReinhard05(r, 1.0f, 0.3f, 1.0f, 0.0f); });
  // 336 x 210 is about a fourteenth of the pixels above, so the work is divided differently. The
  // 16 x 15 regions are 21 x 14, and their odd width makes the walk drift.
  PictureGuard small(photoLike(336, 210, 3));
  const Fl_RGB_Image* t = small.get();
  expectSameBytesAtEveryThreadCount([t] { return applyLogMapping(t, 2.2f, 1.5f); });
  expectSameBytesAtEveryThreadCount([t] { return applyReinhard05(t, 0.5f, 0.0f, 0.3f, 0.7f); });
  expectSameBytesAtEveryThreadCount([t] { return applyEclahe(t, 16, 15, 1.9f); });
}

// The figure callers measure a picture against: the peak of the heap while the operator
// runs, less what it held before, is within pixels × the bytes per pixel + the fixed part
// (plus the threads' scratch), at every thread count. A photo's many colours take the
// pixels' path, which the figure must not overstate by more than 2 bytes a pixel for RGBA,
// so that no picture is refused for memory an operator never takes; a posterised one's
// few colours take the colour table's path, whose table is the fixed part.
TEST(Operators, MemoryFigureCoversWhatTheOperatorAllocates) {
  const struct {
    const char* name;
    int mode;
    float params[4];
  } cases[] = {
      {"log mapping", modeLogMapping, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"log mapping with gamma and exposure", modeLogMapping, {2.2f, 1.0f, 0.0f, 0.0f}},
      {"Reinhard '05", modeReinhard05, {1.0f, 0.3f, 0.5f, 0.0f}},
      {"Reinhard '05 with colour correction", modeReinhard05, {1.0f, 0.3f, 0.5f, 0.5f}},
      {"eCLAHE", modeEclahe, {2.0f, 2.0f, 1.9f, 0.0f}},
      {"eCLAHE, 16 x 16 regions", modeEclahe, {16.0f, 16.0f, 1.9f, 0.0f}},
  };
  // Enough pixels that the scratch is small beside the per-pixel amounts.
  const unsigned width = 1536, height = 1024;
  const uint64_t pixels = uint64_t{width} * height;
  const int all = omp_get_max_threads();
  for (unsigned depth : {3u, 4u}) {
    PictureGuard photo(photoLike(width, height, depth));
    PictureGuard flat(posterised(width, height, depth));
    for (const auto& c : cases) {
      const uint64_t figure = operatorBytesPerPixel(c.mode);
      const uint64_t fixed = operatorFixedBytes(c.mode, c.params);
      for (int threads : {1, 2, all}) {
        omp_set_num_threads(threads);
        const uint64_t scratch = (static_cast<uint64_t>(threads) + 1) * (64 << 10);
        for (const Fl_RGB_Image* source : {photo.get(), flat.get()}) {
          const bool few = source == flat.get();
          SCOPED_TRACE(testing::Message() << c.name << ", depth " << depth << ", " << threads
                                          << " threads, " << (few ? "few" : "many") << " colours");
          releaseSpareBuffer();  // the last result's buffer would serve this one, uncounted
          const int64_t before = heapcount::held.load();
          heapcount::peak = before;
          PictureGuard result(applyOperator(c.mode, source, c.params));
          ASSERT_NE(result.get(), nullptr);
          const uint64_t used = static_cast<uint64_t>(heapcount::peak.load() - before);
          EXPECT_GE(used, pixels * depth) << "the count missed the result picture";
          EXPECT_LE(used, pixels * figure + fixed + scratch);
          if (few && c.mode != modeEclahe) {
            EXPECT_GE(used, uint64_t{ColourTable::fixedBytes}) << "the colour table was not used";
          }
          if (!few && depth == 4) {
            EXPECT_GT(used, pixels * (figure - 2));
          }
        }
      }
    }
  }
  omp_set_num_threads(all);
  const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(operatorFixedBytes(-1, none), 0u);
  EXPECT_EQ(operatorFixedBytes(3, none), 0u);
  EXPECT_EQ(operatorBytesPerPixel(-1), 0u);
  EXPECT_EQ(operatorBytesPerPixel(3), 0u);
}

// The per-colour path (each colour worked out once, pixels take their colour's result) and
// the per-pixel path must give the same bytes on every kind of picture, whichever the
// automatic choice would be, at every thread count.
struct ForcedPath {
  // Forces a path for as long as the object lives, also when an ASSERT leaves the test early. The
  // end sets the choice back to automatic and not to what it was before, so two of these must not
  // overlap.
  explicit ForcedPath(ColourPath path) { forceColourPath(path); }
  ~ForcedPath() { forceColourPath(ColourPath::automatic); }
};

// The result is copied out while the path is still forced. A refused picture gives an empty list,
// so a caller has to check one result for emptiness, as two refusals would compare equal.
Bytes bytesOnPath(ColourPath path, const std::function<Fl_RGB_Image*()>& run) {
  const ForcedPath forced(path);
  PictureGuard result(run());
  return result.get() ? bytesOf(result.get()) : Bytes();
}

// Every one of the 2^24 colours once, in an order that no run or cache helps with.
Fl_RGB_Image* everyColour() {
  Fl_RGB_Image* p = newPicture(4096, 4096, 3);
  unsigned char* bytes = mutablePixelsOf(p);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    const uint32_t colour = (i * 0x9E3779B1u) & 0xFFFFFF;  // odd multiplier: a permutation
    bytes[3 * i] = static_cast<unsigned char>(colour >> 16);
    bytes[3 * i + 1] = static_cast<unsigned char>(colour >> 8);
    bytes[3 * i + 2] = static_cast<unsigned char>(colour);
  }
  return p;
}

// Samples with no relation to their neighbours, so there are many different colours and hardly any
// runs. The top byte is used because the low bits of such a generator repeat after few steps.
Fl_RGB_Image* noise(unsigned width, unsigned height, unsigned depth) {
  uint32_t seed = 7;
  return picture(width, height, depth, [&](unsigned, unsigned, unsigned) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<unsigned char>(seed >> 24);
  });
}

TEST(ColourPaths, BothPathsGiveTheSameBytesOnEveryKindOfPicture) {
  const struct {
    const char* what;
    std::function<Fl_RGB_Image*()> make;
  } pictures[] = {
      {"photo", [] { return photoLike(1278, 798, 3); }},
      {"photo with runs", [] { return posterised(640, 480, 3); }},
      {"noise", [] { return noise(1000, 700, 3); }},
      {"RGBA with varied alpha", [] { return photoLike(900, 600, 4); }},
      {"RGBA noise", [] { return noise(700, 500, 4); }},
      {"one colour",
       [] {
         return uniform(512, 300, {90, 140, 200});
       }},
      {"one colour, RGBA",
       [] {
         return uniform(300, 200, {90, 140, 200, 17});
       }},
      {"black",
       [] {
         return uniform(256, 256, {0, 0, 0});
       }},
  };
  // The settings reach the different loops: with and without the gamma curve, the general loop
  // with and without channel averages, and the simple one.
  const struct {
    const char* what;
    std::function<Fl_RGB_Image*(const Fl_RGB_Image*)> run;
  } operators[] = {
      {"log mapping", [](const Fl_RGB_Image* s) { return applyLogMapping(s, 1.0f, 0.0f); }},
      {"log mapping, gamma and exposure",
       [](const Fl_RGB_Image* s) { return applyLogMapping(s, 2.2f, 1.5f); }},
      {"Reinhard '05",
       [](const Fl_RGB_Image* s) { return applyReinhard05(s, 1.0f, 0.3f, 0.5f, 0.0f); }},
      {"Reinhard '05, key and colour correction",
       [](const Fl_RGB_Image* s) { return applyReinhard05(s, 0.5f, 0.0f, 0.3f, 0.7f); }},
      {"Reinhard '05, simple loop",
       [](const Fl_RGB_Image* s) { return applyReinhard05(s, 1.0f, 0.6f, 1.0f, 0.0f); }},
  };
  for (const auto& p : pictures) {
    PictureGuard source(p.make());
    for (const auto& o : operators) {
      SCOPED_TRACE(testing::Message() << p.what << ", " << o.what);
      const Fl_RGB_Image* s = source.get();
      auto run = [&] { return o.run(s); };
      // The per-pixel result is the measure for the other two. The check for emptiness after it
      // makes sure that there is something to compare.
      const Bytes plain = bytesOnPath(ColourPath::perPixel, run);
      ASSERT_FALSE(plain.empty());
      EXPECT_EQ(bytesOnPath(ColourPath::perColour, run), plain);
      EXPECT_EQ(bytesOnPath(ColourPath::automatic, run), plain);
      // Made only now, because each bytesOnPath above ends by setting the choice back to
      // automatic. From here to the end of the round the thread counts are tried on the per-colour
      // path.
      const ForcedPath forced(ColourPath::perColour);
      expectSameBytesAtEveryThreadCount(run);
    }
  }
}

TEST(ColourPaths, PerColourPathMatchesTheStepByStepReference) {
  const ForcedPath forced(ColourPath::perColour);
  for (unsigned depth : {3u, 4u}) {
    // Small enough for the literal reference, while the second picture with alpha shows that
    // alpha, which is not part of a colour, still comes from its own pixel.
    PictureGuard source(photoLike(96, 64, depth));
    const Fl_RGB_Image* s = source.get();
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    PictureGuard log(applyLogMapping(s, 2.2f, 1.5f));
    EXPECT_EQ(bytesOf(log.get()), reference::logMapping(s, 2.2f, 1.5f));
    PictureGuard reinhard(applyReinhard05(s, 0.5f, 0.0f, 0.3f, 0.7f));
    EXPECT_EQ(bytesOf(reinhard.get()), reference::reinhard(s, 0.5f, 0.0f, 0.3f, 0.7f));
  }
}

// Each of the 2^24 colours once: the table is full, and the automatic choice is the
// per-pixel path; forced, the per-colour path must still agree.
TEST(ColourPaths, EveryColourOnceGivesTheSameBytesOnBothPaths) {
  PictureGuard source(everyColour());
  const Fl_RGB_Image* s = source.get();
  auto log = [s] { return applyLogMapping(s, 2.2f, 0.0f); };
  EXPECT_EQ(bytesOnPath(ColourPath::perColour, log), bytesOnPath(ColourPath::perPixel, log));
  auto reinhard = [s] { return applyReinhard05(s, 1.0f, 0.3f, 0.5f, 0.0f); };
  EXPECT_EQ(bytesOnPath(ColourPath::perColour, reinhard),
            bytesOnPath(ColourPath::perPixel, reinhard));
}

TEST(OrderedSums, AddInIndexOrderAtEveryThreadCount) {
  // Term sequences that make every step's rounding count: many magnitudes and both signs,
  // logarithms as the operators sum them, single-precision values (whose halfway cases
  // make the serial rounding depend on the running sum's last bit), a run of zeros before
  // the first term, sums that land on powers of two, and steps across many binades.
  using Lane = std::function<double(int64_t)>;
  auto hashed = [](int64_t i) {
    // A hash of the index and not a generator with a state, so that any thread can work out any
    // term on its own, in whatever order. Adding 1 keeps the first term from being 0.
    uint64_t h = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  };
  const struct {
    const char* what;
    Lane first, second;
  } cases[] = {
      {"many magnitudes, both signs",
       [&](int64_t i) {
         // The shift leaves 53 bits, which a double holds exactly, and the exponent then spreads
         // the terms from 2^-40 to 2^-79 times that number.
         const uint64_t h = hashed(i);
         return std::ldexp(static_cast<double>(h >> 11), -static_cast<int>(h % 40) - 40) *
                (h & 128 ? 1 : -1);
       },
       [](int64_t i) { return std::log(static_cast<double>(i % 997) / 997.0 + 2.3e-5); }},
      {"logarithms of luminance, and the luminance",
       [&](int64_t i) {
         return std::log(
             static_cast<double>(static_cast<float>(hashed(i) % 256) * 0.0039215689f + 2.3e-5f));
       },
       [&](int64_t i) {
         return static_cast<double>(static_cast<float>(hashed(i) % 256) * 0.0039215689f);
       }},
      {"bytes on the float scale",
       [](int64_t i) {
         // The cast wraps, and as 7 is odd the terms run through all 256 bytes before they repeat.
         return static_cast<double>(floatpixel::fromByte(static_cast<unsigned char>(i * 7)));
       },
       [](int64_t i) {
         return static_cast<double>(
             floatpixel::fromByte(static_cast<unsigned char>(i % 3 ? 255 : 1)));
       }},
      {"zeros first", [](int64_t i) { return i < 50000 ? 0.0 : 0.1 * static_cast<double>(i % 10); },
       [](int64_t i) { return i < 3000 ? -0.0 : -1e-3; }},
      {"whole numbers and powers of two", [](int64_t) { return 1.0; },
       [](int64_t i) { return i % 2 ? 0.5 : 0.25; }},
      {"back and forth across 1024 and across 0",
       [&](int64_t i) {
         // Starts half below 1024 and moves by about 1 in each 100 terms, first up and then down,
         // so the sum crosses the power of two again and again. The small extra terms keep the
         // steps from being equal.
         return i == 0 ? 1023.5
                       : ((i / 100) % 2 ? -0.01 : 0.01) +
                             std::ldexp(static_cast<double>(hashed(i) % 64), -50);
       },
       [&](int64_t i) {
         return (i % 2 ? 1e-3 : -1e-3) + std::ldexp(static_cast<double>(hashed(i) % 1024), -60);
       }},
      // With u the spacing of doubles just above 1024 (u/2 below it): 1024 ones and −4.5u
      // put the sum just below 1024; then each +6.2u lifts it above, where it rounds to
      // the spacing u, −6.2u brings it back below and −0.5u returns it to where it was.
      // Counted in units of either binade alone, the steps would drift.
      {"stepping across a power of two and back",
       [](int64_t i) {
         const double u = std::ldexp(1.0, -42);
         if (i < 1024) return 1.0;
         if (i == 1024) return -4.5 * u;
         // From here three terms form a round that adds up to -0.5u by plain arithmetic. The
         // rounding above 1024 is what brings the sum back to its starting point.
         const int64_t phase = (i - 1025) % 3;
         return phase == 0 ? 6.2 * u : phase == 1 ? -6.2 * u : -0.5 * u;
       },
       [](int64_t i) { return i % 3 ? 0.75 : -1.0; }},
      {"huge and tiny",
       [&](int64_t i) { return i % 5000 == 17 ? 1e300 * (hashed(i) & 1 ? 1 : -1) : 1.0; },
       [&](int64_t i) { return std::ldexp(1.0, static_cast<int>(hashed(i) % 200) - 100); }},
  };
  constexpr int64_t block = 1 << 10;
  // Sizes on both sides of a multiple of 1024, a single term, fewer terms than threads might
  // expect, and lengths that leave a remainder however they are shared out.
  const int64_t sizes[] = {1, 1000, 4 * block - 1, 4 * block + 1, 7 * block + 5, 100000, 1300000};
  const int all = omp_get_max_threads();
  bool groupingMatters = false;
  for (const auto& c : cases) {
    // Writes the terms of both lanes for one index, as orderedTotals asks for them. It depends on
    // the index alone, so several threads may call it at once.
    auto terms = [&c](int64_t i, double* out) {
      out[0] = c.first(i);
      out[1] = c.second(i);
    };
    for (int64_t n : sizes) {
      double sum[2] = {0, 0}, half[2][2] = {{0, 0}, {0, 0}};
      // Started beyond any finite value, so that the first term replaces them even if all terms
      // are negative.
      double largest[2] = {-HUGE_VAL, -HUGE_VAL}, smallest[2] = {HUGE_VAL, HUGE_VAL};
      for (int64_t i = 0; i < n; ++i) {
        double t[2];
        terms(i, t);
        for (int l = 0; l < 2; ++l) {
          sum[l] += t[l];
          // Index 1 collects the first half of the terms and index 0 the second, as two threads
          // adding up separate parts would do.
          half[i < n / 2][l] += t[l];
          largest[l] = std::max(largest[l], t[l]);
          smallest[l] = std::min(smallest[l], t[l]);
        }
      }
      // Becomes true once adding the halves gives another result than adding in order. Only then
      // can the test catch an implementation that merely joins partial sums.
      groupingMatters = groupingMatters || half[0][0] + half[1][0] != sum[0];
      for (int threads : {1, 2, 3, all}) {
        omp_set_num_threads(threads);
        const OrderedTotals<2> totals = orderedTotals<2>(n, terms);
        // The sums are compared by their bits, since a difference of one unit in the last place is
        // exactly what is being looked for.
        for (int l = 0; l < 2; ++l) {
          EXPECT_EQ(bitsOf(totals.sum[l]), bitsOf(sum[l]))
              << c.what << ": " << n << " terms, lane " << l << ", " << threads
              << " threads: " << totals.sum[l] << " instead of " << sum[l];
          EXPECT_EQ(totals.largest[l], largest[l]) << c.what << ": " << n << " terms, lane " << l;
          EXPECT_EQ(totals.smallest[l], smallest[l]) << c.what << ": " << n << " terms, lane " << l;
        }
      }
    }
  }
  // Put back before the last check, for the tests that run afterwards.
  omp_set_num_threads(all);
  EXPECT_TRUE(groupingMatters) << "the terms must tell orders apart";
}

}  // namespace
