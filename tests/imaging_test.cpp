// Tests of the image toolkit: picture conventions, the resampler and its filters, and
// the pixel operations, including refused input and sizes too large to allocate.
#include "imaging/filters.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "imaging/rescale.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies as many bytes as the three sizes call for, whatever the vector's length, so the vector
// must hold at least width × height × depth bytes. The caller owns the result and releases it
// through releaseImage or a PictureGuard.
Fl_RGB_Image* pictureOf(unsigned width, unsigned height, unsigned depth, const Bytes& bytes) {
  Fl_RGB_Image* picture = newPicture(width, height, depth);
  std::memcpy(mutablePixelsOf(picture), bytes.data(), pictureBytes(width, height, depth));
  return picture;
}

// A depth-3 row whose pixels are grey with the given values.
Fl_RGB_Image* greyRow(const Bytes& values) {
  Bytes bytes;
  for (unsigned char v : values) bytes.insert(bytes.end(), {v, v, v});
  // The row is one pixel high, so a rescale to height 1 exercises the horizontal axis alone.
  return pictureOf(static_cast<unsigned>(values.size()), 1, 3, bytes);
}

// The first channel of every pixel.
Bytes redsOf(const Fl_RGB_Image* picture) {
  Bytes reds;
  const Bytes bytes = bytesOf(picture);
  const size_t depth = static_cast<size_t>(picture->d());
  for (size_t i = 0; i < bytes.size(); i += depth) reds.push_back(bytes[i]);
  return reds;
}

// Deterministic photograph-free noise: every byte independent, so any misplaced sample shows.
Fl_RGB_Image* noise(unsigned width, unsigned height, unsigned depth, uint32_t seed = 12345) {
  // A linear congruential generator modulo 2^32, where unsigned wrapping is well defined. The top
  // byte is taken because the low bits of such a generator repeat after short periods. With the
  // default seed, equal sizes give equal pictures.
  Bytes bytes(pictureBytes(width, height, depth));
  for (unsigned char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return pictureOf(width, height, depth, bytes);
}

// The pixel must have one entry per channel, since i % pixel.size() is what lines its entries up
// with the channels.
bool allBytesAre(const Fl_RGB_Image* picture, const Bytes& pixel) {
  const Bytes bytes = bytesOf(picture);
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != pixel[i % pixel.size()]) return false;
  return true;
}

// Tests that loop over this list cover a new filter only once its code is added here.
constexpr int allFilters[] = {filterBox, filterBilinear, filterBicubic, filterLanczos3,
                              filterBSpline};

// ---- picture conventions ----

TEST(Picture, SizesBeyondTheToolkitRangeGiveZero) {
  EXPECT_EQ(pictureBytes(4, 3, 3), 36u);
  EXPECT_EQ(pictureBytes(0, 3, 3), 0u);
  // The limit is the largest signed 32-bit integer: 2147483647 bytes pass and one more gives 0.
  EXPECT_EQ(pictureBytes(0x7FFFFFFF, 1, 1), 0x7FFFFFFFu);
  EXPECT_EQ(pictureBytes(0x80000000u, 1, 1), 0u);
  // 65536 × 65536 × 4 is 0 in 32-bit arithmetic; 37838² × 3 wraps to a few bytes.
  EXPECT_EQ(pictureBytes(65536, 65536, 4), 0u);
  // The true product is 4295142732, which is 175436 more than 2^32, so a 32-bit product would look
  // like a small and plausible buffer size.
  EXPECT_EQ(pictureBytes(37838, 37838, 3), 0u);
  // This product is close to 2^96 and does not fit in 64 bits either.
  EXPECT_EQ(pictureBytes(UINT32_MAX, UINT32_MAX, UINT32_MAX), 0u);
}

// alloc_array tells FLTK whether the picture's destructor deletes the pixel array. newPicture
// leaves it 0 and FLTK's copy() sets it to 1, so releaseImage has to free the buffer itself in one
// case and leave it to the destructor in the other. It takes the pointer by reference and clears
// it.
TEST(Picture, ReleaseHandlesOwnedUnownedAndNull) {
  Fl_RGB_Image* unowned = newPicture(2, 2, 3);
  ASSERT_NE(unowned, nullptr);
  EXPECT_EQ(unowned->alloc_array, 0);
  Fl_RGB_Image* owned = static_cast<Fl_RGB_Image*>(unowned->copy());
  EXPECT_EQ(owned->alloc_array, 1);
  releaseImage(unowned);
  releaseImage(owned);
  EXPECT_EQ(unowned, nullptr);
  EXPECT_EQ(owned, nullptr);
  releaseImage(unowned);  // a second release of the same pointer does nothing
}

TEST(Picture, ALargeReleasedBufferServesTheNextOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer every release frees";
#endif
  // (Another size frees the kept buffer, which the system's allocator may then hand out
  // again itself, as Windows' does: pointers cannot tell that case apart.)
  struct Case {
    const char* what;
    unsigned width, height;  // of the second picture, after a 2000 × 1000 × 3 one
  } cases[] = {{"same size", 2000, 1000}, {"same bytes, other shape", 1000, 2000}};
  for (const Case& c : cases) {
    Fl_RGB_Image* first = newPicture(2000, 1000, 3);
    ASSERT_NE(first, nullptr);
    // The address is noted before the release and only compared afterwards, never read through.
    const unsigned char* buffer = pixelsOf(first);
    releaseImage(first);
    PictureGuard second(newPicture(c.width, c.height, 3));
    EXPECT_EQ(pixelsOf(second.get()), buffer) << c.what;
  }
  // The toolkit's own copy (a picture that owns its buffer) serves too.
  PictureGuard source(newPicture(2000, 1000, 3));
  // The source stays alive through the rest of the test, so the only buffer of this size given
  // back here is the copy's.
  Fl_RGB_Image* owned = static_cast<Fl_RGB_Image*>(source->copy());
  const unsigned char* ownedBuffer = pixelsOf(owned);
  releaseImage(owned);
  PictureGuard next(newPicture(2000, 1000, 3));
  EXPECT_EQ(pixelsOf(next.get()), ownedBuffer);
}

// Pictures no operation may touch: none, no buffer, no pixels, or a size beyond the
// toolkit's range claimed over a small buffer (reading it would overrun).
class UnusablePictures : public testing::Test {
protected:
  // 48 bytes is exactly 4 × 4 × 3. The buffer is declared first because two of the pictures below
  // are built on it, and since they are given a plain array they do not delete it.
  unsigned char buffer[48] = {};
  Fl_RGB_Image bare{static_cast<const unsigned char*>(nullptr), 4, 4, 3};
  Fl_RGB_Image empty{buffer, 0, 4, 3};
  // 70000 × 70000 × 3 is 14.7 billion bytes, far beyond the signed 32-bit limit, while only 48
  // exist.
  Fl_RGB_Image oversized{buffer, 70000, 70000, 3};
  Fl_RGB_Image* const all[4] = {nullptr, &bare, &empty, &oversized};
};

TEST_F(UnusablePictures, HaveNoPixelBytes) {
  for (const Fl_RGB_Image* picture : all) EXPECT_EQ(pixelBytesOf(picture), 0u);
  const PictureGuard picture(newPicture(5, 2, 4));
  EXPECT_EQ(pixelBytesOf(picture.get()), 40u);
}

TEST_F(UnusablePictures, AreRefusedByEveryOperation) {
  // The table itself is valid, so a refusal by applyTable in the loop can only come from the
  // picture.
  unsigned char identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<unsigned char>(i);
  for (Fl_RGB_Image* picture : all) {
    EXPECT_EQ(rescale(picture, 2, 2, filterBox), nullptr);
    EXPECT_EQ(rescale(picture, 2, 2, filterBSpline), nullptr);
    EXPECT_EQ(rotateClockwise(picture), nullptr);
    EXPECT_EQ(rotateCounterClockwise(picture), nullptr);
    EXPECT_EQ(flipHorizontal(picture), nullptr);
    EXPECT_EQ(applyTable(picture, identity), nullptr);
    EXPECT_EQ(brightness(picture, -50), nullptr);
    EXPECT_FALSE(brightnessInPlace(picture, -50));
    EXPECT_FALSE(blurInPlace(picture, 8));
    // drawLine returns nothing, so its refusal shows only in the buffer, where white ink would
    // leave bytes other than 0. One sloping and one horizontal line are tried.
    drawLine(picture, 0, 0, 3, 3, 0xFFFFFFFFu);
    drawLine(picture, 0, 1, 3, 1, 0xFFFFFFFFu);
  }
  EXPECT_EQ(std::count(std::begin(buffer), std::end(buffer), 0), 48);
  const PictureGuard picture(noise(2, 2, 3));
  // The reverse case: a sound picture with no table.
  EXPECT_EQ(applyTable(picture.get(), nullptr), nullptr);
}

// ---- filters ----

class Filters : public testing::Test {
protected:
  const BoxFilter box;
  const BilinearFilter bilinear;
  const BicubicFilter bicubic;
  const Lanczos3Filter lanczos;
  const BSplineFilter bspline;
  // The order matters: KernelValuesAtKnownPoints pairs this array with its list of widths by
  // index.
  const GenericFilter* const all[5] = {&box, &bilinear, &bicubic, &lanczos, &bspline};
};

// The widths are half-widths, the distance from the centre at which a kernel ends. The box
// includes its edge, so −0.5 gives 1 and 0.5000001 gives 0. The bicubic is not an interpolating
// kernel: it gives 8/9 at the centre and 1/18 one sample away, and 1/18 + 8/9 + 1/18 = 1. The
// B-spline likewise adds up as 1/6 + 4/6 + 1/6.
TEST_F(Filters, KernelValuesAtKnownPoints) {
  struct Case {
    const GenericFilter* filter;
    double x, expected;
  } cases[] = {
      {&box, 0.0, 1.0},
      {&box, -0.5, 1.0},
      {&box, 0.5000001, 0.0},
      {&bilinear, 0.25, 0.75},
      {&bilinear, -1.0, 0.0},
      {&bicubic, 0.0, 8.0 / 9.0},
      {&bicubic, 1.0, 1.0 / 18.0},
      {&bicubic, -2.0, 0.0},
      {&lanczos, 0.0, 1.0},
      {&lanczos, 1.0, 0.0},
      {&lanczos, 3.0, 0.0},
      {&bspline, 0.0, 4.0 / 6.0},
      {&bspline, 1.0, 1.0 / 6.0},
      {&bspline, 2.0, 0.0},
  };
  // The tolerance is needed because the sine of a rounded multiple of pi is not exactly 0, which
  // touches the Lanczos zeros at 1 and 3.
  for (const Case& c : cases) EXPECT_NEAR(c.filter->evaluate(c.x), c.expected, 1e-15) << c.x;
  const double widths[5] = {0.5, 1.0, 2.0, 3.0, 2.0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(all[i]->width, widths[i]);
}

TEST_F(Filters, KernelsAreSymmetric) {
  // Steps of 0.125 are exact in binary, and running to 3.375 goes past the widest kernel, which
  // ends at 3.
  for (const GenericFilter* f : all)
    for (double x = 0.0; x < 3.5; x += 0.125) EXPECT_EQ(f->evaluate(x), f->evaluate(-x)) << x;
}

// ---- rescale ----

TEST(Rescale, RefusedRequestsGiveNull) {
  const PictureGuard picture(noise(4, 4, 3));
  struct Case {
    const Fl_RGB_Image* picture;
    unsigned width, height;
    int filter;
  } cases[] = {
      {nullptr, 2, 2, filterBox},
      {picture.get(), 0, 2, filterBox},
      {picture.get(), 2, 0, filterBilinear},
      {picture.get(), 2, 2, 5},
      {picture.get(), 2, 2, -1},
      {picture.get(), 4, 4, 7},  // an unknown code is refused even at the same size
  };
  for (const Case& c : cases) {
    Fl_RGB_Image* result = rescale(c.picture, c.width, c.height, c.filter);
    EXPECT_EQ(result, nullptr) << c.width << "x" << c.height << " filter " << c.filter;
    // Frees a picture returned against expectation, so that a failing case does not leak as well.
    // For null it does nothing.
    releaseImage(result);
  }
}

// On a 4 × 4 source the sizes 2, 4 and 8 shrink, keep and enlarge, so the depth has to be refused
// on the same-size path too, where no filtering would be needed.
TEST(Rescale, DepthsOtherThanThreeOrFourGiveNull) {
  for (unsigned depth : {1u, 2u, 5u}) {
    const PictureGuard picture(noise(4, 4, depth));
    for (unsigned size : {2u, 4u, 8u}) {
      Fl_RGB_Image* result = rescale(picture.get(), size, size, filterBox);
      EXPECT_EQ(result, nullptr) << "depth " << depth << " size " << size;
      releaseImage(result);
    }
  }
}

TEST(Rescale, HugeDestinationsGiveNull) {
  const PictureGuard picture(noise(4, 4, 3));
  // The first two sizes come out small when multiplied in 32 bits, the third has a side too large
  // for a signed int, and the last overflows that product on both sides.
  const unsigned sizes[][2] = {
      {65536, 65536}, {37838, 37838}, {0x80000000u, 1}, {UINT32_MAX, UINT32_MAX}};
  for (const auto& size : sizes) {
    Fl_RGB_Image* result = rescale(picture.get(), size[0], size[1], filterBox);
    EXPECT_EQ(result, nullptr) << size[0] << "x" << size[1];
    releaseImage(result);
  }
}

TEST(Rescale, SameSizeIsAnIdenticalOwnedCopyForEveryFilter) {
  for (unsigned depth : {3u, 4u}) {
    const PictureGuard picture(noise(7, 5, depth));
    for (int filter : allFilters) {
      const PictureGuard copy(rescale(picture.get(), 7, 5, filter));
      ASSERT_NE(copy.get(), nullptr);
      EXPECT_NE(pixelsOf(copy.get()), pixelsOf(picture.get()));
      // The same-size path gives a picture that owns its array, while a filtered result has
      // alloc_array 0, as OneDimensionalExamples checks. Callers must therefore release both kinds
      // through releaseImage or a guard.
      EXPECT_EQ(copy.get()->alloc_array, 1);
      EXPECT_EQ(copy.get()->d(), static_cast<int>(depth));
      EXPECT_EQ(bytesOf(copy.get()), bytesOf(picture.get())) << "filter " << filter;
    }
  }
}

// Output sample i is centred at (i + 0.5) · source / target − 0.5 in source samples. For the
// bilinear halving, sample 0 sits at 0.5, so the tent of radius 2 weighs 10, 20 and 30 by 0.75,
// 0.75 and 0.25. Their sum 30 over the total weight 1.75 is 17.14, stored as 17. For the bilinear
// doubling of {0, 200} the centres are −0.25, 0.25, 0.75 and 1.25, which gives 0, 50, 150 and 200.
TEST(Rescale, OneDimensionalExamples) {
  struct Case {
    int filter;
    Bytes source;
    unsigned width;
    Bytes expected;
  } cases[] = {
      // Enlarging takes the nearest sample.
      {filterBox, {0, 255}, 4, {0, 0, 255, 255}},
      // Halving averages each pair.
      {filterBox, {10, 20, 30, 40}, 2, {15, 35}},
      // The tent of radius 2 is cut at the ends and renormalised: 120/7 and 230/7.
      {filterBilinear, {10, 20, 30, 40}, 2, {17, 33}},
      // Shrinking to one sample is the mean of the whole line.
      {filterBox, {10, 20, 30, 40}, 1, {25}},
      // Enlarging linearly interpolates between the two centres.
      {filterBilinear, {0, 200}, 4, {0, 50, 150, 200}},
      // Doubling a sharp edge: the sums at samples 2 and 5 are about −6 and 261 for the
      // bicubic and −25 and 280 for Lanczos-3; they become 0 and 255 instead of wrapping.
      {filterBicubic, {0, 0, 255, 255}, 8, {0, 0, 0, 62, 193, 255, 255, 255}},
      {filterLanczos3, {0, 0, 255, 255}, 8, {10, 0, 0, 54, 201, 255, 255, 245}},
  };
  for (const Case& c : cases) {
    const PictureGuard source(greyRow(c.source));
    const PictureGuard result(rescale(source.get(), c.width, 1, c.filter));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(result.get()->alloc_array, 0);
    EXPECT_EQ(redsOf(result.get()), c.expected) << "filter " << c.filter;
    const Bytes bytes = bytesOf(result.get());
    // The source was grey, so a difference between channels would mean that one of them was
    // filtered with another's samples or weights.
    for (size_t i = 0; i < bytes.size(); i += 3) {
      EXPECT_EQ(bytes[i], bytes[i + 1]);
      EXPECT_EQ(bytes[i], bytes[i + 2]);
    }
  }
}

// The alpha bytes 10, 20, 30 and 40 are the line used in OneDimensionalExamples, and they give the
// same 15, 35 and 17, 33. The colours stay at 200, 0 and 9, so they are not weighted by alpha.
TEST(Rescale, AlphaIsFilteredLikeTheColours) {
  const PictureGuard source(
      pictureOf(4, 1, 4, {200, 0, 9, 10, 200, 0, 9, 20, 200, 0, 9, 30, 200, 0, 9, 40}));
  const PictureGuard box(rescale(source.get(), 2, 1, filterBox));
  const PictureGuard bilinear(rescale(source.get(), 2, 1, filterBilinear));
  EXPECT_EQ(bytesOf(box.get()), (Bytes{200, 0, 9, 15, 200, 0, 9, 35}));
  EXPECT_EQ(bytesOf(bilinear.get()), (Bytes{200, 0, 9, 17, 200, 0, 9, 33}));
}

// The weights of each window must still add up to one after the window is cut at the picture's
// edge, and rounding must not drift. A total slightly below one would turn 255 into 254.
TEST(Rescale, ConstantPicturesStayConstant) {
  // Each row is source width and height, then target width and height. The rows cover both sides
  // shrinking, both growing, one of each, and a single side changing.
  const unsigned sizes[][4] = {
      {9, 7, 4, 3}, {4, 3, 9, 7}, {9, 3, 4, 7}, {4, 7, 9, 3},
      {9, 7, 9, 2}, {9, 7, 1, 7}, {1, 1, 5, 4}, {200, 3, 7, 1},
  };
  for (unsigned depth : {3u, 4u}) {
    const Bytes pixel = depth == 3 ? Bytes{0, 123, 255} : Bytes{0, 123, 255, 77};
    for (const auto& s : sizes) {
      Bytes bytes;
      for (unsigned i = 0; i < s[0] * s[1]; ++i) {
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
      }
      const PictureGuard source(pictureOf(s[0], s[1], depth, bytes));
      for (int filter : allFilters) {
        const PictureGuard result(rescale(source.get(), s[2], s[3], filter));
        ASSERT_NE(result.get(), nullptr);
        EXPECT_EQ(result.get()->w(), static_cast<int>(s[2]));
        EXPECT_EQ(result.get()->h(), static_cast<int>(s[3]));
        EXPECT_TRUE(allBytesAre(result.get(), pixel))
            << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3] << " filter " << filter;
      }
    }
  }
}

// The bytes of rescaling in two steps, through a middle size.
Bytes throughMiddle(const Fl_RGB_Image* source, unsigned middleWidth, unsigned middleHeight,
                    unsigned width, unsigned height, int filter) {
  const PictureGuard middle(rescale(source, middleWidth, middleHeight, filter));
  const PictureGuard result(rescale(middle.get(), width, height, filter));
  // bytesOf hands back its own vector, so both pictures can be released when the function returns.
  return bytesOf(result.get());
}

// One-axis rescales run exactly one pass, so two of them in a chosen order replay the
// engine's order; the intermediate is rounded to bytes, so the other order differs.
TEST(Rescale, PassOrderFollowsTheWidths) {
  struct Case {
    unsigned fromWidth, fromHeight, toWidth, toHeight;
  } cases[] = {{790, 50, 98, 6}, {98, 6, 790, 50}};
  for (const Case& c : cases) {
    const PictureGuard source(noise(c.fromWidth, c.fromHeight, 3));
    const bool widthGrows = c.fromWidth < c.toWidth;
    for (int filter : allFilters) {
      const PictureGuard result(rescale(source.get(), c.toWidth, c.toHeight, filter));
      // For 790 × 50 to 98 × 6 the middle picture here is 98 × 50. For the other order it is 790 ×
      // 6.
      const Bytes horizontalFirst =
          throughMiddle(source.get(), c.toWidth, c.fromHeight, c.toWidth, c.toHeight, filter);
      const Bytes verticalFirst =
          throughMiddle(source.get(), c.fromWidth, c.toHeight, c.toWidth, c.toHeight, filter);
      // Shrinking the width: horizontal first; growing it: vertical first.
      const Bytes& expected = widthGrows ? verticalFirst : horizontalFirst;
      const Bytes& otherOrder = widthGrows ? horizontalFirst : verticalFirst;
      EXPECT_EQ(bytesOf(result.get()), expected) << c.fromWidth << " filter " << filter;
      // Box enlargement copies samples without rounding anything, so there both orders agree.
      if (filter != filterBox || !widthGrows) {
        // Checks the test itself: if both orders gave the same bytes, the match above would say
        // nothing about which one ran.
        EXPECT_NE(bytesOf(result.get()), otherOrder) << c.fromWidth << " filter " << filter;
      }
    }
  }
}

TEST(Rescale, ResultsDoNotDependOnTheThreadCount) {
  const PictureGuard source(noise(301, 97, 4));
  // From 301 × 97 these shrink both sides, enlarge both, change only the height, and change only
  // the width.
  const unsigned sizes[][2] = {{40, 13}, {640, 211}, {301, 30}, {1000, 97}};
  const int threads = omp_get_max_threads();
  for (int filter : allFilters) {
    for (const auto& size : sizes) {
      omp_set_num_threads(1);
      const PictureGuard single(rescale(source.get(), size[0], size[1], filter));
      // Asks for four threads when the default is one, so that a team is requested even on a
      // single-core machine.
      omp_set_num_threads(threads > 1 ? threads : 4);
      const PictureGuard parallel(rescale(source.get(), size[0], size[1], filter));
      EXPECT_EQ(bytesOf(single.get()), bytesOf(parallel.get())) << "filter " << filter;
    }
  }
  // The setting outlives the test, so it is put back for the tests that follow.
  omp_set_num_threads(threads);
}

TEST(Rescale, EngineCanBeReused) {
  const BicubicFilter filter;
  // The engine is given the filter by pointer, so the filter is declared first and outlives it.
  const ResizeEngine engine(&filter);
  const PictureGuard source(noise(33, 21, 3));
  const PictureGuard first(engine.scale(source.get(), 50, 10));
  const PictureGuard second(engine.scale(source.get(), 50, 10));
  const PictureGuard viaCode(rescale(source.get(), 50, 10, filterBicubic));
  EXPECT_EQ(bytesOf(first.get()), bytesOf(second.get()));
  EXPECT_EQ(bytesOf(first.get()), bytesOf(viaCode.get()));
  // An engine without a filter refuses to scale and does not read through the null pointer.
  EXPECT_EQ(ResizeEngine(nullptr).scale(source.get(), 5, 5), nullptr);
}

// Each of the 3 output samples spans about 33333 source pixels, so a Lanczos window reaches about
// 100000 to each side, twice the line's length in total. The height grows from 1 to 2, so the
// vertical pass runs as well. Only the size is checked, since the point is to stay within the
// buffers.
TEST(Rescale, ExtremeShrinkOfALongLine) {
  // A window far wider than the line: every entry must stay within the source.
  const PictureGuard line(noise(100000, 1, 3));
  for (int filter : allFilters) {
    const PictureGuard result(rescale(line.get(), 3, 2, filter));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(result.get()->w(), 3);
    EXPECT_EQ(result.get()->h(), 2);
  }
}

// ---- makeImage ----

TEST(MakeImage, FillsWithTheColourBytesInOrder) {
  // The colour is packed with red in the highest byte and alpha in the lowest: 0x12345678 is
  // stored as 12, 34, 56, 78 in hexadecimal, whatever the machine's byte order. Depth 3 drops the
  // last byte, so 0x000000AF gives plain black there.
  struct Case {
    unsigned width, height, depth;
    uint32_t colour;
    Bytes pixel;
  } cases[] = {
      {2, 2, 3, 0xFF000080u, {255, 0, 0}},
      {2, 2, 4, 0xFF000080u, {255, 0, 0, 128}},
      {256, 100, 4, 0x000000AFu, {0, 0, 0, 175}},
      {3, 1, 3, 0x000000AFu, {0, 0, 0}},
      {1, 5, 4, 0x12345678u, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases) {
    const PictureGuard picture(makeImage(c.width, c.height, c.depth, c.colour));
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_EQ(picture.get()->w(), static_cast<int>(c.width));
    EXPECT_EQ(picture.get()->h(), static_cast<int>(c.height));
    EXPECT_EQ(picture.get()->d(), static_cast<int>(c.depth));
    EXPECT_EQ(picture.get()->alloc_array, 0);
    EXPECT_TRUE(allBytesAre(picture.get(), c.pixel));
  }
}

// Covers depths other than 3 and 4, a zero side, and sizes whose byte count passes the toolkit's
// limit.
TEST(MakeImage, RefusedRequestsGiveNull) {
  const unsigned cases[][3] = {
      {2, 2, 0},           {2, 2, 1},
      {2, 2, 2},           {2, 2, 5},
      {0, 2, 3},           {2, 0, 4},
      {65536, 65536, 4},   {37838, 37838, 3},
      {0x80000000u, 1, 3}, {UINT32_MAX, UINT32_MAX, 4},
  };
  for (const auto& c : cases) {
    Fl_RGB_Image* picture = makeImage(c[0], c[1], c[2], 0xFFFFFFFFu);
    EXPECT_EQ(picture, nullptr) << c[0] << "x" << c[1] << "x" << c[2];
    releaseImage(picture);
  }
}

// ---- rotations ----

// Pixel (x, y) of a depth-1 picture.
unsigned char at(const Fl_RGB_Image* picture, int x, int y) {
  // This index holds only for one byte per pixel and rows without padding.
  return pixelsOf(picture)[y * picture->w() + x];
}

TEST(Rotate, CornersOfAThreeByTwoPicture) {
  // 3 × 2 with depth 3: pixel (x, y) holds 10·(y·3 + x) + channel.
  Bytes bytes(18);
  // i / 3 is the pixel and i % 3 the channel: byte 13 is channel 1 of pixel 4, at (1, 1), and
  // holds 41. All 18 values differ, so a swapped pixel or channel is visible.
  for (int i = 0; i < 18; ++i) bytes[i] = static_cast<unsigned char>(10 * (i / 3) + i % 3);
  const PictureGuard picture(pictureOf(3, 2, 3, bytes));
  const PictureGuard clockwise(rotateClockwise(picture.get()));
  const PictureGuard counter(rotateCounterClockwise(picture.get()));
  ASSERT_NE(clockwise.get(), nullptr);
  ASSERT_NE(counter.get(), nullptr);
  for (const Fl_RGB_Image* turned : {clockwise.get(), counter.get()}) {
    EXPECT_EQ(turned->w(), 2);
    EXPECT_EQ(turned->h(), 3);
    EXPECT_EQ(turned->d(), 3);
    EXPECT_EQ(turned->alloc_array, 0);
  }
  // Clockwise rows: (0,1)(0,0) / (1,1)(1,0) / (2,1)(2,0); the top-left goes to the top-right.
  EXPECT_EQ(bytesOf(clockwise.get()),
            (Bytes{30, 31, 32, 0, 1, 2, 40, 41, 42, 10, 11, 12, 50, 51, 52, 20, 21, 22}));
  // Counter-clockwise rows: (2,0)(2,1) / (1,0)(1,1) / (0,0)(0,1); top-left to bottom-left.
  EXPECT_EQ(bytesOf(counter.get()),
            (Bytes{20, 21, 22, 50, 51, 52, 10, 11, 12, 40, 41, 42, 0, 1, 2, 30, 31, 32}));
}

// The turned pictures are 70 × 130. Clockwise, (x, y) moves to (69 − y, x), and counter-clockwise
// to (y, 129 − x), so the top-left pixel lands at (69, 0) and (0, 129).
TEST(Rotate, FollowsTheMappingAcrossTiles) {
  const PictureGuard picture(noise(130, 70, 1));
  const PictureGuard clockwise(rotateClockwise(picture.get()));
  const PictureGuard counter(rotateCounterClockwise(picture.get()));
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 130; ++x) {
      // ASSERT stops at the first wrong pixel, where EXPECT could report up to 9100 of them.
      ASSERT_EQ(at(clockwise.get(), 70 - 1 - y, x), at(picture.get(), x, y));
      ASSERT_EQ(at(counter.get(), y, 130 - 1 - x), at(picture.get(), x, y));
    }
}

// A float image turns as its 8-bit picture does, sample for sample, across tiles and for
// every channel count; null stays null.
TEST(Rotate, FloatImagesTurnAsTheirPictures) {
  for (int channels : {1, 3, 4}) {
    SCOPED_TRACE(channels);
    FloatImagePtr image = newFloatImage(130, 67, channels);
    ASSERT_NE(image, nullptr);
    for (size_t i = 0; i < image->sampleCount(); ++i)
      image->pixels[i] = float(i * 2654435761u >> 24) / 255.0f;
    const PictureGuard picture(toPicture(image.get()));
    const struct {
      FloatImagePtr (*turnImage)(const FloatImage*);
      Fl_RGB_Image* (*turnPicture)(const Fl_RGB_Image*);
    } turns[] = {{rotateImageClockwise, rotateClockwise},
                 {rotateImageCounterClockwise, rotateCounterClockwise}};
    for (const auto& turn : turns) {
      const FloatImagePtr turned = turn.turnImage(image.get());
      ASSERT_NE(turned, nullptr);
      EXPECT_EQ(turned->width, 67);
      EXPECT_EQ(turned->height, 130);
      EXPECT_EQ(turned->channels, channels);
      const PictureGuard expected(turn.turnPicture(picture.get()));
      const PictureGuard back(toPicture(turned.get()));
      EXPECT_EQ(bytesOf(back.get()), bytesOf(expected.get()));
    }
  }
  EXPECT_EQ(rotateImageClockwise(nullptr), nullptr);
  EXPECT_EQ(rotateImageCounterClockwise(nullptr), nullptr);
}

TEST(Rotate, FourTurnsGiveTheOriginal) {
  for (unsigned depth : {1u, 3u, 4u}) {
    const PictureGuard picture(noise(67, 131, depth));
    for (auto turn : {rotateClockwise, rotateCounterClockwise}) {
      // The first turn stays outside the loop because its input belongs to the guard. The loop
      // releases each picture it has turned, which must not happen to the original.
      Fl_RGB_Image* current = turn(picture.get());
      for (int i = 1; i < 4; ++i) {
        Fl_RGB_Image* next = turn(current);
        releaseImage(current);
        current = next;
      }
      EXPECT_EQ(bytesOf(current), bytesOf(picture.get())) << "depth " << depth;
      releaseImage(current);
    }
    const PictureGuard there(rotateClockwise(picture.get()));
    const PictureGuard back(rotateCounterClockwise(there.get()));
    EXPECT_EQ(bytesOf(back.get()), bytesOf(picture.get()));
  }
}

// ---- mirroring ----

// Half a turn, made of two quarter turns.
Fl_RGB_Image* halfTurn(const Fl_RGB_Image* picture) {
  // The guard frees the quarter turn on return, and the half turn passes to the caller to release.
  const PictureGuard quarter(rotateClockwise(picture));
  return rotateClockwise(quarter.get());
}

// Row y of a packed picture.
Bytes rowOf(const Fl_RGB_Image* picture, int y) {
  const size_t rowBytes = static_cast<size_t>(picture->w()) * picture->d();
  const unsigned char* row = pixelsOf(picture) + y * rowBytes;
  return Bytes(row, row + rowBytes);
}

// Pixel x must land at 130 − x with its channels still in order, which is why whole pixels are
// compared. The width is odd, so column 65 has to stay where it is.
TEST(FlipHorizontal, MirrorsEveryRowAcrossTheThreadTeam) {
  for (unsigned depth : {1u, 3u, 4u}) {
    const PictureGuard picture(noise(131, 67, depth));
    const PictureGuard flipped(flipHorizontal(picture.get()));
    ASSERT_NE(flipped.get(), nullptr);
    EXPECT_EQ(flipped.get()->w(), 131);
    EXPECT_EQ(flipped.get()->h(), 67);
    EXPECT_EQ(flipped.get()->d(), int(depth));
    EXPECT_EQ(flipped.get()->alloc_array, 0);
    const unsigned char* in = pixelsOf(picture.get());
    const unsigned char* out = pixelsOf(flipped.get());
    for (size_t y = 0; y < 67; ++y)
      for (size_t x = 0; x < 131; ++x)
        ASSERT_EQ(std::memcmp(out + (y * 131 + 130 - x) * depth, in + (y * 131 + x) * depth, depth),
                  0)
            << "depth " << depth << " at " << x << ", " << y;
  }
}

// Width 1 has nothing to swap, width 2 has no middle column, and width 67 has one.
TEST(FlipHorizontal, TwiceGivesTheOriginal) {
  for (unsigned depth : {1u, 3u, 4u})
    for (unsigned width : {1u, 2u, 67u}) {
      const PictureGuard picture(noise(width, 5, depth));
      const PictureGuard once(flipHorizontal(picture.get()));
      const PictureGuard twice(flipHorizontal(once.get()));
      ASSERT_NE(twice.get(), nullptr);
      EXPECT_EQ(bytesOf(twice.get()), bytesOf(picture.get()))
          << "depth " << depth << " width " << width;
    }
}

// A half turn moves (x, y) to (69 − x, 130 − y). Mirroring restores x, so only the order of the
// rows stays reversed.
TEST(FlipHorizontal, AfterAHalfTurnIsAVerticalFlip) {
  for (unsigned depth : {3u, 4u}) {
    const PictureGuard picture(noise(70, 131, depth));
    const PictureGuard half(halfTurn(picture.get()));
    const PictureGuard vertical(flipHorizontal(half.get()));
    ASSERT_NE(vertical.get(), nullptr);
    ASSERT_EQ(vertical.get()->w(), 70);
    ASSERT_EQ(vertical.get()->h(), 131);
    for (int y = 0; y < 131; ++y)
      ASSERT_EQ(rowOf(vertical.get(), y), rowOf(picture.get(), 130 - y))
          << "depth " << depth << " row " << y;
  }
}

TEST(FlipHorizontal, RgbaPixelsKeepTheirAlpha) {
  const PictureGuard picture(pictureOf(3, 1, 4, {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30}));
  const PictureGuard flipped(flipHorizontal(picture.get()));
  ASSERT_NE(flipped.get(), nullptr);
  EXPECT_EQ(bytesOf(flipped.get()), (Bytes{7, 8, 9, 30, 4, 5, 6, 20, 1, 2, 3, 10}));
  // The source must be unchanged, since the flip writes to a picture of its own.
  EXPECT_EQ(bytesOf(picture.get()), (Bytes{1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30}));
}

// ---- tables and brightness ----

TEST(ApplyTable, MapsEveryByteIncludingAlphaAndKeepsTheSource) {
  unsigned char invert[256];
  // No byte equals its own inverse (127 becomes 128), so a byte that the operation skipped would
  // show.
  for (int i = 0; i < 256; ++i) invert[i] = static_cast<unsigned char>(255 - i);
  const PictureGuard picture(pictureOf(2, 1, 4, {0, 1, 2, 3, 250, 251, 254, 255}));
  const PictureGuard mapped(applyTable(picture.get(), invert));
  ASSERT_NE(mapped.get(), nullptr);
  EXPECT_EQ(mapped.get()->d(), 4);
  EXPECT_EQ(bytesOf(mapped.get()), (Bytes{255, 254, 253, 252, 5, 4, 1, 0}));
  EXPECT_EQ(bytesOf(picture.get()), (Bytes{0, 1, 2, 3, 250, 251, 254, 255}));
}

// Each entry is the byte times (100 + amount) / 100, rounded half up and held to 0..255: at 30,
// 101 becomes 131.3 and so 131, while 200 becomes 260 and so 255. Below −100 the factor turns
// negative and gives 0. The amounts 1e300 and NaN matter because converting a double outside the
// target's range to an integer is undefined in C++, so the limit must be applied before the
// conversion.
TEST(Brightness, TableEntries) {
  const Bytes samples = {0, 1, 2, 3, 100, 101, 200, 255};
  struct Case {
    double amount;
    Bytes expected;
  } cases[] = {
      {-50, {0, 1, 1, 2, 50, 51, 100, 128}},  // halves, 0.5 and 1.5 round up
      {-30, {0, 1, 1, 2, 70, 71, 140, 179}},    {0, {0, 1, 2, 3, 100, 101, 200, 255}},
      {30, {0, 1, 3, 4, 130, 131, 255, 255}},  // saturates
      {50, {0, 2, 3, 5, 150, 152, 255, 255}},   {-100, {0, 0, 0, 0, 0, 0, 0, 0}},
      {-150, {0, 0, 0, 0, 0, 0, 0, 0}},         {1e300, {0, 255, 255, 255, 255, 255, 255, 255}},
      {std::nan(""), {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  const PictureGuard picture(pictureOf(8, 1, 1, samples));
  for (const Case& c : cases) {
    const PictureGuard result(brightness(picture.get(), c.amount));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(bytesOf(result.get()), c.expected) << "amount " << c.amount;
  }
  EXPECT_EQ(bytesOf(picture.get()), samples);
}

// Even with nothing to change the result needs a buffer of its own, because source and result are
// released separately.
TEST(Brightness, ZeroAmountIsAnExactCopy) {
  const PictureGuard picture(noise(31, 17, 4));
  const PictureGuard copy(brightness(picture.get(), 0));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_NE(pixelsOf(copy.get()), pixelsOf(picture.get()));
  EXPECT_EQ(bytesOf(copy.get()), bytesOf(picture.get()));
}

TEST(Brightness, InPlaceChangesEveryByteIncludingAlpha) {
  Fl_RGB_Image* picture = pictureOf(2, 1, 4, {255, 3, 100, 200, 0, 1, 2, 255});
  // The guard and the raw pointer name the same picture. The guard alone releases it.
  const PictureGuard guard(picture);
  EXPECT_TRUE(brightnessInPlace(picture, -50));
  EXPECT_EQ(bytesOf(picture), (Bytes{128, 2, 50, 100, 0, 1, 1, 128}));
}

// ---- blur ----

TEST(Blur, RadiusZeroAndOneLeaveThePictureUnchanged) {
  // Radius 1 asks for a small picture of the original size and radius 0 for none that can be
  // computed by division. Both count as success, unlike a picture that cannot be blurred, which
  // gives false.
  for (unsigned radius : {0u, 1u}) {
    const PictureGuard picture(noise(40, 30, 3));
    const Bytes before = bytesOf(picture.get());
    EXPECT_TRUE(blurInPlace(picture.get(), radius));
    EXPECT_EQ(bytesOf(picture.get()), before) << "radius " << radius;
  }
}

// The small size is each side divided by the radius without remainder, and a quotient of 0 is
// replaced by ten samples: 790 / 8 gives 98 and 50 / 8 gives 6, but 5 / 8 gives 0 and so 10. The
// blurred bytes must match the same two rescales done by hand.
TEST(Blur, IsABilinearShrinkAndABSplineEnlargement) {
  struct Case {
    unsigned width, height, radius, smallWidth, smallHeight;
  } cases[] = {
      {790, 50, 8, 98, 6},  // the top-bar backdrop
      {5, 40, 8, 10, 5},    // narrower than the radius: ten samples across
      {33, 4, 8, 4, 10},
  };
  for (const Case& c : cases) {
    for (unsigned depth : {3u, 4u}) {
      const PictureGuard picture(noise(c.width, c.height, depth));
      const Bytes before = bytesOf(picture.get());
      // The expected picture must be made before blurInPlace overwrites its source.
      const PictureGuard small(rescale(picture.get(), c.smallWidth, c.smallHeight, filterBilinear));
      const PictureGuard expected(rescale(small.get(), c.width, c.height, filterBSpline));
      EXPECT_TRUE(blurInPlace(picture.get(), c.radius));
      // Rules out a blur that reports success and changes nothing.
      EXPECT_NE(bytesOf(picture.get()), before);
      EXPECT_EQ(bytesOf(picture.get()), bytesOf(expected.get())) << c.width << "x" << c.height;
    }
  }
}

// Radii 2, 3 and 8 go through small pictures of 18 × 11, 12 × 7 and 4 × 2. Radius 50 is larger
// than both sides.
TEST(Blur, ConstantPicturesStayConstant) {
  for (unsigned radius : {2u, 3u, 8u, 50u}) {
    const PictureGuard picture(makeImage(37, 23, 4, 0x4080C0FFu));
    EXPECT_TRUE(blurInPlace(picture.get(), radius));
    EXPECT_TRUE(allBytesAre(picture.get(), {0x40, 0x80, 0xC0, 0xFF})) << "radius " << radius;
  }
}

TEST(Blur, OtherDepthsStayUnchanged) {
  const PictureGuard grey(noise(16, 16, 1));
  const Bytes before = bytesOf(grey.get());
  // A refusal must come before anything is written, which the comparison below confirms.
  EXPECT_FALSE(blurInPlace(grey.get(), 4));  // the resampler knows depths 3 and 4 only
  EXPECT_EQ(bytesOf(grey.get()), before);
}

// ---- lines ----

// The pixels of a depth-3 picture that differ from the fill, as (x, y) pairs.
std::vector<std::pair<int, int>> changedPixels(const Fl_RGB_Image* picture, const Bytes& fill) {
  std::vector<std::pair<int, int>> changed;
  const unsigned char* p = pixelsOf(picture);
  const int d = picture->d();
  // The scan goes row by row, so the pairs come out ordered by y and then x, whichever way the
  // line was drawn. Expected lists must use that order. The fill needs one byte per channel, or
  // some channels would go unchecked.
  for (int y = 0; y < picture->h(); ++y)
    for (int x = 0; x < picture->w(); ++x, p += d)
      if (!std::equal(fill.begin(), fill.end(), p)) changed.emplace_back(x, y);
  return changed;
}

// Both end points belong to the line. From INT_MIN to INT_MAX the distance is 4294967295, which
// does not fit in an int, so clipping must avoid a plain int subtraction. A clipped diagonal must
// stay on its own course: from (−3, −3) it enters at (0, 0).
TEST(DrawLine, ClipsToThePicture) {
  using Points = std::vector<std::pair<int, int>>;
  struct Case {
    unsigned width, height;
    int x1, y1, x2, y2;
    Points expected;
  } cases[] = {
      {6, 4, -5, 3, 5, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}},
      {6, 4, 4, 1, 2, 1, {{2, 1}, {3, 1}, {4, 1}}},
      {6, 4, 2, 2, 2, 2, {{2, 2}}},
      {6, 4, 6, 0, 6, 3, {}},
      {6, 4, 0, 4, 5, 4, {}},
      {6, 4, INT_MIN, 1, INT_MAX, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {3, 4, 1, INT_MAX, 1, INT_MIN, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {4, 4, -3, -3, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {4, 4, 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    const PictureGuard picture(makeImage(c.width, c.height, 3, 0x000000FFu));
    drawLine(picture.get(), c.x1, c.y1, c.x2, c.y2, 0xFFFFFFFFu);
    EXPECT_EQ(changedPixels(picture.get(), {0, 0, 0}), c.expected)
        << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
  }
}

// The line ends at y = 100, one past the last row, 99, so 100 pixels change and not 101. In a
// packed buffer a write to row 100 would land past its end.
TEST(DrawLine, HistogramFrameColumnStopsAtTheLastRow) {
  const PictureGuard picture(makeImage(256, 100, 4, 0x000000AFu));
  drawLine(picture.get(), 255, 0, 255, 100, 0xFFFFFFFFu);
  const auto changed = changedPixels(picture.get(), {0, 0, 0, 175});
  ASSERT_EQ(changed.size(), 100u);
  for (int y = 0; y < 100; ++y) EXPECT_EQ(changed[y], std::make_pair(255, y));
  // Opaque ink sets the colour bytes; the alpha byte stays.
  EXPECT_EQ(pixelsOf(picture.get())[(99 * 256 + 255) * 4 + 3], 175);
  EXPECT_EQ(pixelsOf(picture.get())[(99 * 256 + 255) * 4 + 0], 255);
}

// Each channel becomes old · (1 − a) + ink · a, with a the alpha byte scaled to 0..1, and the
// fraction is dropped, not rounded. With alpha 128, an old 100 under ink 0 becomes 49.8, stored as
// 49, and under ink 255 it becomes 177.8, stored as 177. Computing in double or rounding to
// nearest would change these bytes.
TEST(DrawLine, BlendsInSinglePrecision) {
  const Bytes source = {255, 0, 0, 0, 255, 0, 100, 100, 100, 200, 10, 77};
  struct Case {
    uint32_t colour;
    Bytes expected;
  } cases[] = {
      // 255 · (1 − 128 · 0.003921569f) is just below 127 in single precision: 126.
      {0x0000FF80u, {126, 0, 128, 0, 126, 128, 49, 49, 177, 99, 4, 166}},
      {0xFFFFFF1Fu, {255, 31, 31, 31, 255, 31, 118, 118, 118, 206, 39, 98}},
      {0x12345600u, source},  // alpha 0 leaves every pixel as it was
      {0x123456FFu, {0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56}},
  };
  for (const Case& c : cases) {
    const PictureGuard picture(pictureOf(4, 1, 3, source));
    drawLine(picture.get(), 0, 0, 3, 0, c.colour);
    EXPECT_EQ(bytesOf(picture.get()), c.expected) << std::hex << c.colour;
  }
}

// Such pixels have no room for three colour bytes, so writing them would spill into the next pixel
// or past the end of the buffer.
TEST(DrawLine, DepthsBelowThreeAreLeftAlone) {
  for (unsigned depth : {1u, 2u}) {
    const PictureGuard picture(noise(4, 4, depth));
    const Bytes before = bytesOf(picture.get());
    drawLine(picture.get(), 0, 0, 3, 0, 0xFFFFFFFFu);
    EXPECT_EQ(bytesOf(picture.get()), before) << "depth " << depth;
  }
}

}  // namespace
