// Shared by the tone-mapping tests: pictures made in code (uniform, photograph-like,
// posterised), bit patterns of floats, and the check that bytes agree at every thread count.
#pragma once

#include "tonemap/float_image.h"

#include "imaging/image.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace tonemapfixtures {

using Bytes = std::vector<unsigned char>;
using Fill = std::function<unsigned char(unsigned x, unsigned y, unsigned c)>;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

inline Fl_RGB_Image* picture(unsigned width, unsigned height, unsigned depth, const Fill& fill) {
  Fl_RGB_Image* p = newPicture(width, height, depth);
  unsigned char* bytes = mutablePixelsOf(p);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned c = 0; c < depth; ++c) *bytes++ = fill(x, y, c);
  return p;
}

inline Fl_RGB_Image* uniform(unsigned width, unsigned height, const Bytes& pixel) {
  return picture(width, height, static_cast<unsigned>(pixel.size()),
                 [&](unsigned, unsigned, unsigned c) { return pixel[c]; });
}

// A smooth gradient with deterministic noise, like a small photograph.
inline Fl_RGB_Image* photoLike(unsigned width, unsigned height, unsigned depth) {
  uint32_t seed = 2024;
  return picture(width, height, depth, [&](unsigned x, unsigned y, unsigned c) {
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int>(seed >> 28) - 8;
    const int base =
        c == 3 ? 255 - static_cast<int>(x * 255 / width)
               : static_cast<int>((x * (c + 1) + y * (3 - c)) * 255 / (width + height) / 3);
    return static_cast<unsigned char>(std::min(255, std::max(0, base + noise)));
  });
}

// The same, in steps of 48 levels: long runs of one colour, alpha in steps of its own.
inline Fl_RGB_Image* posterised(unsigned width, unsigned height, unsigned depth) {
  Fl_RGB_Image* p = photoLike(width, height, depth);
  unsigned char* bytes = mutablePixelsOf(p);
  for (size_t i = 0; i < size_t{width} * height * depth; ++i)
    bytes[i] = static_cast<unsigned char>(bytes[i] / 48 * 48 + (i % depth == 3 ? (i / 37) % 2 : 0));
  return p;
}

inline uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline FloatImagePtr floatImage(int width, int height, int channels,
                                const std::vector<float>& samples) {
  FloatImagePtr image = newFloatImage(width, height, channels);
  std::copy(samples.begin(), samples.end(), image->pixels.get());
  return image;
}

// The result bytes of an operator run with 1, 2, 3, 4 and all threads: they must all
// agree. Every loop sizes its team from omp_get_max_threads, which omp_set_num_threads sets.
inline void expectSameBytesAtEveryThreadCount(const std::function<Fl_RGB_Image*()>& run) {
  const int all = omp_get_max_threads();
  Bytes first;
  for (int threads : {1, 2, 3, 4, all}) {
    omp_set_num_threads(threads);
    ASSERT_EQ(omp_get_max_threads(), threads);
    PictureGuard result(run());
    ASSERT_NE(result.get(), nullptr);
    if (first.empty())
      first = bytesOf(result.get());
    else
      EXPECT_EQ(bytesOf(result.get()), first) << threads << " threads";
  }
  omp_set_num_threads(all);
}

// Pictures for the literal comparisons: every kind of content the operators treat specially.
struct Sample {
  const char* what;
  std::function<Fl_RGB_Image*()> make;
};

inline std::vector<Sample> literalSamples() {
  return {
      {"photo 40 x 30 RGB", [] { return photoLike(40, 30, 3); }},
      {"photo 37 x 23 RGBA", [] { return photoLike(37, 23, 4); }},
      // More pixels than one block (2^15) of the ordered sums: three blocks, the last short.
      {"photo 300 x 250 RGB", [] { return photoLike(300, 250, 3); }},
      {"photo with a black pixel",
       [] {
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
         return picture(6, 2, 4, [](unsigned x, unsigned, unsigned c) {
           return static_cast<unsigned char>(c == 3 ? 40 * x : x % 2 ? 255 : 0);
         });
       }},
      {"all black, alpha ramp",
       [] {
         return picture(5, 3, 4, [](unsigned x, unsigned, unsigned c) {
           return static_cast<unsigned char>(c == 3 ? 60 * x : 0);
         });
       }},
      {"saturated primaries",
       [] {
         return picture(3, 3, 3, [](unsigned x, unsigned y, unsigned c) {
           return static_cast<unsigned char>(c == x ? 255 : c == y ? 7 : 0);
         });
       }},
  };
}

}  // namespace tonemapfixtures
