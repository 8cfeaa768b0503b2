// The single-precision working image of the log-mapping and Reinhard operators: its
// conversions from and to 8-bit pictures, its luminance and the RGB <-> (Y, x, y) pair.
#pragma once

#include "imaging/float_image.h"
#include "platform/parallel.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <memory>

// Every byte times 1/255 in single precision; null for a null or empty picture or a depth
// other than 3 or 4.
FloatImagePtr fromPicture(const Fl_RGB_Image* picture);

// The one-channel luminance of a colour image (never negative); null for a null image or
// one with fewer than three channels.
FloatImagePtr luminance(const FloatImage* image);

// step(p) on every pixel p of a colour image, in parallel: pixels are independent, so this
// is byte for byte the plain loop. Always true; nothing happens for a null or grey image.
// (Loops here size their team by the bytes of samples they touch, weighted up for loops
// that take a pow or log per sample.)
template <class Step>
bool forEachPixel(FloatImage* image, const Step& step) {
  if (!image || image->channels < 3) return true;
  float* p = image->pixels.get();
  const int64_t n = static_cast<int64_t>(image->pixelCount());
  const int64_t c = image->channels;
#pragma omp parallel for schedule(static) num_threads(threadsFor(image->sampleCount() * 8))
  for (int64_t i = 0; i < n; ++i) step(p + i * c);
  return true;
}

// In place, on the first three samples of each pixel: (R, G, B) -> (Y, x, y) and back.
// Only colour images made by fromPicture are meant; both always succeed.
bool rgbToYxy(FloatImage* image);
bool yxyToRgb(FloatImage* image);

// The per-sample and per-pixel steps of the conversions above, shared with the operators
// that fuse them into their own passes.
namespace floatpixel {

// 1/255 rounded to single precision (bits 0x3B808081); bytes are multiplied by it, never
// divided by 255, so the values match the working image's everywhere.
constexpr float byteScale = 0x1.010102p-8f;

inline float fromByte(unsigned char b) { return static_cast<float>(b) * byteScale; }

// The samples of one pixel as fromPicture makes them, for passes that read bytes directly.
inline void loadPixel(const unsigned char* bytes, int channels, float* out) {
  for (int j = 0; j < channels; ++j) out[j] = fromByte(bytes[j]);
}

inline unsigned char toByte(float v) { return byteOfSample(v); }

// A high-range source's sample as the operators take it: below 0 (out of gamut) and a
// non-number count as 0, and values are held below 10^30, so that sums, products and
// powers of a picture's samples stay finite. Every byte's sample passes unchanged.
inline float safeSample(float v) {
  constexpr float largest = 1e30f;
  // Selections of values, not branches, so that pixel loops vectorise.
  const float positive = v > 0.0f ? v : 0.0f;
  return positive < largest ? positive : largest;
}

// A result sample cut to 0 … 1 as toByte cuts it (a non-number to 1), so that the bytes
// of a float result are toByte's of the unclamped values.
inline float unitSample(float v) {
  const float below = v < 1.0f ? v : 1.0f;
  return below > 0.0f ? below : 0.0f;
}

constexpr float luminanceWeights[3] = {0.2126f, 0.7152f, 0.0722f};

inline float luminanceOf(const float* rgb) {
  const float l =
      (luminanceWeights[0] * rgb[0] + luminanceWeights[1] * rgb[1]) + luminanceWeights[2] * rgb[2];
  return l > 0.0f ? l : 0.0f;
}

// A double-precision product rounded to single, the unit of both colour matrices.
inline float term(double coefficient, float sample) {
  return static_cast<float>(coefficient * static_cast<double>(sample));
}

// Linear sRGB (D65) to CIE XYZ, rows X, Y, Z.
constexpr double xyzMatrix[3][3] = {
    {0.41239079051481686, 0.35758427869346565, 0.18048077756808048},
    {0.21263901456156953, 0.7151685573869313, 0.07219230654494378},
    {0.019330819505597233, 0.11919471220074843, 0.9505320518631024},
};

// X, Y and X + Y + Z from the nine products t[row][channel] of the matrix with R, G, B.
struct XyzSums {
  float x, y, s;
};

inline XyzSums xyzSums(const float (&t)[3][3]) {
  const float x = (t[0][0] + t[0][1]) + t[0][2];
  const float y = (t[1][0] + t[1][1]) + t[1][2];
  return {x, y, ((t[2][0] + t[2][1]) + (x + y)) + t[2][2]};
}

// (Y, x, y), or (0, 0, 0) where the sum is not positive.
inline void yxyFromProducts(const float (&t)[3][3], float* p) {
  const XyzSums v = xyzSums(t);
  if (v.s > 0.0f) {
    p[0] = v.y;
    p[1] = v.x / v.s;
    p[2] = v.y / v.s;
  } else {
    p[0] = p[1] = p[2] = 0.0f;
  }
}

inline void toYxy(float* p) {
  float t[3][3];
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) t[row][c] = term(xyzMatrix[row][c], p[c]);
  yxyFromProducts(t, p);
}

// Every product above of a byte's sample, looked up instead of worked out: passes over a
// picture's bytes then get exactly the working image's values at a fraction of the cost.
struct ByteTables {
  float xyz[3][3][256];    // term(xyzMatrix[row][c], fromByte(b))
  float weighted[3][256];  // luminanceWeights[c] · fromByte(b)

  void products(const unsigned char* rgb, float (&t)[3][3]) const {
    // The bytes first: a float store could alias them, and would make them be read again.
    const unsigned bytes[3] = {rgb[0], rgb[1], rgb[2]};
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 3; ++c) t[row][c] = xyz[row][c][bytes[c]];
  }

  void toYxy(const unsigned char* rgb, float* p) const {
    float t[3][3];
    products(rgb, t);
    yxyFromProducts(t, p);
  }

  // Channel 0 of toYxy alone. Every product is positive for a byte above 0, so the sum S
  // is positive unless the pixel is black, whose Y is 0 anyway: Y's own row decides.
  float yxyLuminance(const unsigned char* rgb) const {
    return (xyz[1][0][rgb[0]] + xyz[1][1][rgb[1]]) + xyz[1][2][rgb[2]];
  }

  float luminance(const unsigned char* rgb) const {
    const float l = (weighted[0][rgb[0]] + weighted[1][rgb[1]]) + weighted[2][rgb[2]];
    return l > 0.0f ? l : 0.0f;
  }
};

// Built once, on first use.
const ByteTables& byteTables();

// Whether two pixels have the same first three bytes, or the same `channels` bytes.
inline bool sameColour(const unsigned char* a, const unsigned char* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
inline bool samePixel(const unsigned char* a, const unsigned char* b, int channels) {
  return sameColour(a, b) && (channels < 4 || a[3] == b[3]);
}

inline void toRgb(float* p) {
  const float lum = p[0], cx = p[1], cy = p[2];
  constexpr float tiny = 1e-6f;
  float x = tiny, z = tiny;
  if (lum > tiny && cx > tiny && cy > tiny) {
    x = (cx * lum) / cy;
    z = ((x / cx) - x) - lum;
  }
  p[0] = term(-1.5373831365983648, lum) +
         (term(-0.49861077071132087, z) + term(3.2409699838253947, x));
  p[1] =
      term(1.8759678363221062, lum) + (term(0.041555084575758044, z) - term(0.9692437524463969, x));
  p[2] =
      term(-0.20397688740384834, lum) + (term(1.056971565832294, z) + term(0.05563003005731007, x));
}

}  // namespace floatpixel
