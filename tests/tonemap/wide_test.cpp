// Tests of the operators on high-range float sources: the byte route's results from byte
// samples, 16-bit sources against their 8-bit cuts, samples above 1, memory and threads.
#include "tonemap/colour_table.h"
#include "tonemap/float_image.h"
#include "tonemap/operators.h"

#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// The heap's count, kept by operators_test.cpp's operator new and delete.
namespace heapcount {
extern std::atomic<int64_t> held;
extern std::atomic<int64_t> peak;
}  // namespace heapcount

namespace {

using Bytes = std::vector<unsigned char>;

// One operator with one set of parameters, as the window's apply button runs it.
struct OperatorRun {
  const char* what;
  int mode;
  float params[4];
};

const OperatorRun defaults[] = {
    {"log mapping", modeLogMapping, {1.0f, 0.0f, 0.0f, 0.0f}},
    {"Reinhard '05", modeReinhard05, {1.0f, 0.3f, 0.5f, 0.0f}},
    {"eCLAHE", modeEclahe, {2.0f, 2.0f, 1.9f, 0.0f}},
};

// The byte-exact operators with parameters that take each of their paths.
const OperatorRun exactRuns[] = {
    {"log mapping", modeLogMapping, {1.0f, 0.0f, 0.0f, 0.0f}},
    {"log mapping, gamma 2.2 and a stop", modeLogMapping, {2.2f, 1.0f, 0.0f, 0.0f}},
    {"log mapping, gamma 0.5 and -2 stops", modeLogMapping, {0.5f, -2.0f, 0.0f, 0.0f}},
    {"Reinhard '05", modeReinhard05, {1.0f, 0.3f, 0.5f, 0.0f}},
    {"Reinhard '05, key contrast and colour averages", modeReinhard05, {0.5f, 0.0f, 0.3f, 0.7f}},
    {"Reinhard '05, simple loop", modeReinhard05, {1.0f, 0.6f, 1.0f, 0.0f}},
    {"Reinhard '05, no statistics", modeReinhard05, {-1.0f, 0.5f, 1.0f, 1.0f}},
};

const OperatorRun eclaheRuns[] = {
    {"eCLAHE", modeEclahe, {2.0f, 2.0f, 1.9f, 0.0f}},
    {"eCLAHE, 6 x 5 regions, clip 3", modeEclahe, {6.0f, 5.0f, 3.0f, 0.0f}},
    {"eCLAHE, loosest limit", modeEclahe, {4.0f, 4.0f, 0.0f, 0.0f}},
    {"eCLAHE, one region across (drifting walk)", modeEclahe, {1.0f, 2.0f, 1.9f, 0.0f}},
    {"eCLAHE, 3 x 3 regions that do not divide", modeEclahe, {3.0f, 3.0f, 1.9f, 0.0f}},
};

uint32_t hashOf(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}

// A photograph-like picture: gradients, noise and a flat patch; with alpha a ramp.
Fl_RGB_Image* bytePhoto(unsigned width, unsigned height, unsigned depth, int noise) {
  Fl_RGB_Image* p = newPicture(width, height, depth);
  unsigned char* out = mutablePixelsOf(p);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned c = 0; c < depth; ++c) {
        const uint32_t i = (y * width + x) * depth + c;
        int v = c == 3
                    ? static_cast<int>(255 * x / width)
                    : static_cast<int>((x * (c + 1) + y * (3 - c)) * 230 / (3 * (width + height)));
        if (x > width / 2 && y < height / 3) v = 200 - 40 * static_cast<int>(c);  // a flat patch
        v += noise ? static_cast<int>(hashOf(i) % (2 * noise + 1)) - noise : 0;
        out[i] = static_cast<unsigned char>(std::min(255, std::max(0, v)));
      }
  return p;
}

// Steps of 40 levels: few colours, which the byte operators take per colour.
Fl_RGB_Image* posterisedPhoto(unsigned width, unsigned height, unsigned depth) {
  Fl_RGB_Image* p = bytePhoto(width, height, depth, 12);
  unsigned char* bytes = mutablePixelsOf(p);
  for (size_t i = 0; i < size_t{width} * height * depth; ++i)
    bytes[i] = static_cast<unsigned char>(bytes[i] / 40 * 40);
  return p;
}

std::vector<float> samplesOf(const FloatImage* image) {
  return std::vector<float>(image->pixels.get(), image->pixels.get() + image->sampleCount());
}

FloatImagePtr imageOf(int width, int height, int channels,
                      const std::function<float(int x, int y, int c)>& sample) {
  FloatImagePtr image = newFloatImage(width, height, channels);
  float* p = image->pixels.get();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) *p++ = sample(x, y, c);
  return image;
}

Fl_RGB_Image* decodedPhoto() {
  const std::string path = std::string(BRIVANE_TEST_DATA) + "/widgets/aitzgorri.jpg";
  const PictureFile file = readPictureFile(path.c_str());
  if (file.status != readOk) return nullptr;
  return decodePicture(file.type, file.bytes.get(), file.length);
}

double quantised16(double v) {
  return std::round(std::min(1.0, std::max(0.0, v)) * 65535.0) / 65535.0;
}

// What a 16-bit file of a scene holds, as its decoder gives it (samples × 1/65535): on the
// left smooth gradients, on the right the test photograph upsampled 2 × 2 bilinearly, both
// quantised to 16 bits; with alpha a ramp.
FloatImagePtr sixteenBitScene(int channels) {
  PictureGuard photo(decodedPhoto());
  if (!photo) return nullptr;
  const int pw = photo->w(), ph = photo->h(), pd = photo->d();
  const unsigned char* bytes = pixelsOf(photo.get());
  const int width = 2 * pw + 2 * pw, height = 2 * ph;
  auto photoAt = [&](double x, double y, int c) {
    const int x0 = std::min(static_cast<int>(x), pw - 1),
              y0 = std::min(static_cast<int>(y), ph - 1);
    const int x1 = std::min(x0 + 1, pw - 1), y1 = std::min(y0 + 1, ph - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) { return bytes[(py * pw + px) * pd + c] / 255.0; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
           (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  };
  return imageOf(width, height, channels, [&](int x, int y, int c) {
    if (c == 3) return static_cast<float>(quantised16(0.2 + 0.8 * x / width));
    if (x >= 2 * pw)
      return static_cast<float>(quantised16(photoAt((x - 2 * pw) / 2.0, y / 2.0, c)));
    const double gx = static_cast<double>(x) / (2 * pw), gy = static_cast<double>(y) / height;
    const double v = c == 0   ? 0.05 + 0.9 * gx
                     : c == 1 ? 0.1 + 0.8 * gy
                              : 0.5 + 0.4 * std::sin(6 * gx + 3 * gy);
    return static_cast<float>(quantised16(v));
  });
}

// The source cut to 8 bits, by truncation or by rounding.
Fl_RGB_Image* cutToBytes(const FloatImage* image, bool rounded) {
  Fl_RGB_Image* p = newPicture(image->width, image->height, image->channels);
  unsigned char* out = mutablePixelsOf(p);
  for (size_t i = 0; i < image->sampleCount(); ++i) {
    const double v = std::min(1.0, std::max(0.0, double{image->pixels[i]})) * 255.0;
    out[i] = static_cast<unsigned char>(rounded ? std::round(v) : std::floor(v));
  }
  return p;
}

// The peak signal-to-noise ratio of a float result (on the byte scale) against bytes.
double psnr(const FloatImage* result, const Fl_RGB_Image* bytes) {
  double sum = 0.0;
  for (size_t i = 0; i < result->sampleCount(); ++i) {
    const double d = double{result->pixels[i]} * 255.0 - pixelsOf(bytes)[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(result->sampleCount());
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double standardDeviation(const std::vector<double>& values) {
  double mean = 0.0, squares = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

void expectInUnitRange(const FloatImage* result) {
  size_t outside = 0;
  for (size_t i = 0; i < result->sampleCount(); ++i)
    if (!(result->pixels[i] >= 0.0f && result->pixels[i] <= 1.0f)) ++outside;
  EXPECT_EQ(outside, 0u) << "samples not a number or outside 0 ... 1";
}

}  // namespace

// On a picture's own samples (bytes × 1/255) log mapping and Reinhard '05 give the byte
// operators' results, on either colour path, with and without alpha, but for their single
// precision: a level off at most, where a value lies next to a rounding boundary, and that
// on at most one sample in 10 000 (a mean difference under 10^-4 of a level).
TEST(WideOperators, ByteSamplesGiveTheByteOperatorsBytesWithinALevel) {
  for (unsigned depth : {3u, 4u}) {
    PictureGuard photo(bytePhoto(301, 203, depth, 9));
    PictureGuard flat(posterisedPhoto(640, 480, depth));  // over 2^18 pixels, few colours
    PictureGuard black(newPicture(5, 3, depth));
    std::fill(mutablePixelsOf(black.get()), mutablePixelsOf(black.get()) + 15 * depth, 0);
    for (const Fl_RGB_Image* source : {photo.get(), flat.get(), black.get()}) {
      FloatImagePtr wide = fromPicture(source);
      for (const OperatorRun& run : exactRuns) {
        SCOPED_TRACE(testing::Message()
                     << run.what << ", " << source->w() << " x " << source->h() << " x " << depth);
        PictureGuard expected(applyOperator(run.mode, source, run.params));
        FloatImagePtr result = applyOperatorWide(run.mode, wide.get(), run.params);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->width, source->w());
        EXPECT_EQ(result->channels, source->d());
        expectInUnitRange(result.get());
        PictureGuard bytes(toPicture(result.get()));
        const Bytes a = bytesOf(bytes.get()), b = bytesOf(expected.get());
        ASSERT_EQ(a.size(), b.size());
        int largest = 0;
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) {
          const int d = std::abs(int{a[i]} - int{b[i]});
          largest = std::max(largest, d);
          differing += d != 0;
        }
        EXPECT_LE(largest, 1);
        EXPECT_LE(static_cast<double>(differing) / static_cast<double>(a.size()), 1e-4);
      }
    }
  }
}

// eCLAHE equalises finer bins and keeps its mappings and blend unrounded: on byte samples it
// stays within two levels of the byte operator.
TEST(WideOperators, ByteSamplesGiveCloseEclaheResults) {
  for (unsigned depth : {3u, 4u}) {
    PictureGuard photo(bytePhoto(300, 200, depth, 9));
    PictureGuard large(bytePhoto(1200, 900, depth, 20));  // regions of 16 bins a level
    for (const Fl_RGB_Image* source : {photo.get(), large.get()}) {
      FloatImagePtr wide = fromPicture(source);
      for (const OperatorRun& run : eclaheRuns) {
        SCOPED_TRACE(testing::Message() << run.what << ", " << source->w() << " x " << depth);
        PictureGuard expected(applyOperator(run.mode, source, run.params));
        FloatImagePtr result = applyOperatorWide(run.mode, wide.get(), run.params);
        ASSERT_NE(result, nullptr);
        expectInUnitRange(result.get());
        PictureGuard bytes(toPicture(result.get()));
        const Bytes a = bytesOf(bytes.get()), b = bytesOf(expected.get());
        // The byte form truncates its mappings and its blend (half a level each, on average);
        // the float form does neither, so it lies up to a level above, never below.
        int largest = 0;
        double shift = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
          if (i % depth == 3) {
            EXPECT_EQ(a[i], b[i]) << "alpha at " << i / depth;
            continue;
          }
          largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
          shift += int{a[i]} - int{b[i]};
        }
        shift /= static_cast<double>(a.size() / depth * 3);
        EXPECT_LE(largest, 2);
        EXPECT_GE(shift, 0.0);
        EXPECT_LE(shift, 1.1);
      }
    }
  }
}

// A 16-bit source keeps what its 8-bit cuts lose: each operator's result differs from the
// byte operator's on the source cut by truncation and by rounding, and stays close to both.
TEST(WideOperators, SixteenBitSourcesDifferFromTheirEightBitCutsAndStayClose) {
  for (int channels : {3, 4}) {
    FloatImagePtr scene = sixteenBitScene(channels);
    ASSERT_NE(scene, nullptr) << "the test photograph did not decode";
    for (bool rounded : {false, true}) {
      PictureGuard cut(cutToBytes(scene.get(), rounded));
      for (const OperatorRun& run : defaults) {
        SCOPED_TRACE(testing::Message() << run.what << ", " << channels << " channels, cut by "
                                        << (rounded ? "rounding" : "truncation"));
        FloatImagePtr result = applyOperatorWide(run.mode, scene.get(), run.params);
        ASSERT_NE(result, nullptr);
        expectInUnitRange(result.get());
        PictureGuard eight(applyOperator(run.mode, cut.get(), run.params));
        PictureGuard bytes(toPicture(result.get()));
        const Bytes a = bytesOf(bytes.get()), b = bytesOf(eight.get());
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
        EXPECT_GT(differing, a.size() / 100) << "no more than the 8-bit route";
        EXPECT_GE(psnr(result.get(), eight.get()), 30.0);
      }
    }
  }
}

// Between two neighbouring byte levels a 16-bit gradient has many values; each operator
// keeps them apart where the 8-bit route has one value per level at most.
TEST(WideOperators, SixteenBitGradientKeepsItsSteps) {
  FloatImagePtr ramp = imageOf(4096, 64, 3, [](int x, int, int c) {
    return static_cast<float>(quantised16(0.3 + 0.2 * x / 4096.0 + 0.01 * c));
  });
  for (const OperatorRun& run : defaults) {
    SCOPED_TRACE(run.what);
    FloatImagePtr result = applyOperatorWide(run.mode, ramp.get(), run.params);
    ASSERT_NE(result, nullptr);
    std::vector<int> levels;
    for (int x = 0; x < 4096; ++x)
      levels.push_back(
          static_cast<int>(std::lround(result->pixels[size_t(32 * 4096 + x) * 3] * 65535.0)));
    std::sort(levels.begin(), levels.end());
    const size_t distinct =
        static_cast<size_t>(std::unique(levels.begin(), levels.end()) - levels.begin());
    EXPECT_GT(distinct, 300u) << "about 52 byte levels span the ramp";
  }
}

// Samples above 1 are the highlights an 8-bit rendering clips: they come out compressed
// into 0 … 1 with their detail, where their clipped form is flat.
TEST(WideOperators, DetailAboveOneSurvives) {
  const int width = 240, height = 160;
  auto inPatch = [](int x, int y) { return x >= 160 && x < 220 && y >= 40 && y < 100; };
  FloatImagePtr scene = imageOf(width, height, 3, [&](int x, int y, int c) {
    if (inPatch(x, y)) return 1.5f + 1.5f * static_cast<float>((x / 4 + y / 4) % 2) + 0.2f * c;
    return 0.1f + 0.6f * static_cast<float>(x + y) / (width + height) + 0.05f * c;
  });
  FloatImagePtr clipped = imageOf(width, height, 3, [&](int x, int y, int c) {
    return std::min(1.0f, scene->pixels[size_t(y * width + x) * 3 + c]);
  });
  for (const OperatorRun& run : defaults) {
    SCOPED_TRACE(run.what);
    FloatImagePtr result = applyOperatorWide(run.mode, scene.get(), run.params);
    FloatImagePtr flat = applyOperatorWide(run.mode, clipped.get(), run.params);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(flat, nullptr);
    expectInUnitRange(result.get());
    std::vector<double> patch, flatPatch;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (inPatch(x, y)) {
          const size_t i = size_t(y * width + x) * 3 + 1;
          patch.push_back(result->pixels[i]);
          flatPatch.push_back(flat->pixels[i]);
        }
    EXPECT_GT(standardDeviation(patch), 0.02) << "the highlights' detail was lost";
    EXPECT_LT(standardDeviation(flatPatch), 0.005);
    const size_t white = static_cast<size_t>(
        std::count_if(patch.begin(), patch.end(), [](double v) { return v >= 1.0; }));
    EXPECT_LT(white, patch.size() / 2) << "the highlights were clipped flat";
  }
}

// Samples that are not numbers, infinite or huge give a defined result in 0 … 1: a
// non-number and a value below 0 count as 0, and the rest of the picture still gets mapped.
TEST(WideOperators, NonNumbersAndHugeSamplesGiveADefinedResult) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> odd = {nan, inf, -inf, 3e38f, -5.0f};
  const std::vector<float> asZero = {0.0f, inf, 0.0f, 3e38f, 0.0f};
  auto sceneWith = [](const std::vector<float>& row) {
    return imageOf(64, 48, 4, [&](int x, int y, int c) {
      if (y == 10 && x < 5) return row[static_cast<size_t>(x)];
      return 0.1f + 0.8f * static_cast<float>(x * y) / (64 * 48) + 0.05f * c;
    });
  };
  FloatImagePtr scene = sceneWith(odd), zeros = sceneWith(asZero);
  for (const OperatorRun& run : defaults) {
    SCOPED_TRACE(run.what);
    FloatImagePtr result = applyOperatorWide(run.mode, scene.get(), run.params);
    ASSERT_NE(result, nullptr);
    expectInUnitRange(result.get());
    FloatImagePtr expected = applyOperatorWide(run.mode, zeros.get(), run.params);
    EXPECT_TRUE(samplesOf(result.get()) == samplesOf(expected.get()));
    EXPECT_LT(result->pixels[size_t(20 * 64 + 20) * 4], 1.0f) << "the rest went white";
  }
}

TEST(WideOperators, RefusesWhatTheyCannotMap) {
  const float params[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  FloatImagePtr grey = newFloatImage(4, 4, 1), two = newFloatImage(4, 4, 2);
  FloatImagePtr colour = imageOf(4, 4, 3, [](int, int, int) { return 0.5f; });
  for (int mode = 0; mode < operatorCount; ++mode) {
    EXPECT_EQ(applyOperatorWide(mode, nullptr, params), nullptr) << mode;
    EXPECT_EQ(applyOperatorWide(mode, grey.get(), params), nullptr) << mode;
    EXPECT_EQ(applyOperatorWide(mode, two.get(), params), nullptr) << mode;
    EXPECT_NE(applyOperatorWide(mode, colour.get(), params), nullptr) << mode;
  }
  EXPECT_EQ(applyOperatorWide(-1, colour.get(), params), nullptr);
  EXPECT_EQ(applyOperatorWide(operatorCount, colour.get(), params), nullptr);
  EXPECT_EQ(operatorWideBytesPerPixel(-1), 0u);
  EXPECT_EQ(operatorWideBytesPerPixel(operatorCount), 0u);
}

// Every float of the result is the same with 1, 2, 3 and all threads.
TEST(WideOperators, ResultsDoNotDependOnTheThreadCount) {
  // Large enough that every loop takes all its threads; samples above 1 included.
  FloatImagePtr scene = imageOf(1278, 798, 4, [](int x, int y, int c) {
    const uint32_t h = hashOf(static_cast<uint32_t>((y * 1278 + x) * 4 + c));
    return static_cast<float>((x * (c + 1) + y) % 1500) / 1000.0f +
           static_cast<float>(h % 1000) * 1e-5f;
  });
  const OperatorRun runs[] = {
      {"log mapping", modeLogMapping, {2.2f, 1.5f, 0.0f, 0.0f}},
      {"Reinhard '05", modeReinhard05, {0.5f, 0.0f, 0.3f, 0.7f}},
      {"Reinhard '05, simple loop", modeReinhard05, {1.0f, 0.6f, 1.0f, 0.0f}},
      {"eCLAHE", modeEclahe, {2.0f, 2.0f, 1.9f, 0.0f}},
      {"eCLAHE, 6 x 7 regions", modeEclahe, {6.0f, 7.0f, 3.0f, 0.0f}},
  };
  const int all = omp_get_max_threads();
  for (const OperatorRun& run : runs) {
    std::vector<float> first;
    for (int threads : {1, 2, 3, all}) {
      omp_set_num_threads(threads);
      FloatImagePtr result = applyOperatorWide(run.mode, scene.get(), run.params);
      ASSERT_NE(result, nullptr);
      if (first.empty())
        first = samplesOf(result.get());
      else
        EXPECT_TRUE(samplesOf(result.get()) == first) << run.what << ", " << threads << " threads";
    }
  }
  omp_set_num_threads(all);
}

// The figure callers measure a high-range photo against: the heap's peak while the
// operator runs, less what it held before, is within pixels × the bytes per pixel + the
// fixed part (plus the threads' scratch), at every thread count, and overstates it by
// less than 2 bytes a pixel for four channels.
TEST(WideOperators, MemoryFigureCoversWhatTheWidePathAllocates) {
  const OperatorRun runs[] = {
      {"log mapping", modeLogMapping, {2.2f, 1.0f, 0.0f, 0.0f}},
      {"Reinhard '05 with colour correction", modeReinhard05, {1.0f, 0.3f, 0.5f, 0.5f}},
      {"eCLAHE", modeEclahe, {2.0f, 2.0f, 1.9f, 0.0f}},
      {"eCLAHE, 16 x 16 regions", modeEclahe, {16.0f, 16.0f, 1.9f, 0.0f}},
      {"eCLAHE, 64 x 64 regions", modeEclahe, {64.0f, 64.0f, 1.9f, 0.0f}},
  };
  const int width = 1536, height = 1024;
  const uint64_t pixels = uint64_t{width} * height;
  const int all = omp_get_max_threads();
  for (int depth : {3, 4}) {
    FloatImagePtr scene = imageOf(width, height, depth, [](int x, int y, int c) {
      return static_cast<float>((x + 2 * y + 100 * c) % 2000) / 1000.0f;
    });
    for (const OperatorRun& run : runs) {
      const uint64_t figure = operatorWideBytesPerPixel(run.mode);
      const uint64_t fixed = operatorFixedBytes(run.mode, run.params);
      for (int threads : {1, 2, all}) {
        omp_set_num_threads(threads);
        SCOPED_TRACE(testing::Message()
                     << run.what << ", depth " << depth << ", " << threads << " threads");
        // Each thread's bin counts and mappings are on its stack; its ordered sums' column
        // of terms (40 KiB for five lanes) is on the heap.
        const uint64_t scratch = (static_cast<uint64_t>(threads) + 1) * (64 << 10);
        releaseSpareBuffer();
        const int64_t before = heapcount::held.load();
        heapcount::peak = before;
        FloatImagePtr result = applyOperatorWide(run.mode, scene.get(), run.params);
        ASSERT_NE(result, nullptr);
        const uint64_t used = static_cast<uint64_t>(heapcount::peak.load() - before);
        EXPECT_GE(used, pixels * depth * sizeof(float)) << "the count missed the result";
        EXPECT_LE(used, pixels * figure + fixed + scratch);
        if (depth == 4) {
          EXPECT_GT(used, pixels * (figure - 2));
        }
      }
    }
  }
  omp_set_num_threads(all);
}
