// The operators' shared entry: parameters and dispatch, thread independence, the memory figure
// against the heap's peak, the per-colour and per-pixel paths, and ordered sums.
#include "tonemap/colour_table.h"
#include "tonemap/eclahe.h"
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"
#include "tonemap/operators.h"
#include "tonemap/ordered_sum.h"
#include "tonemap/reinhard05.h"

#include "imaging/image.h"
#include "tests/picture_fixtures.h"
#include "tests/tonemap/reference_operators.h"
#include "tests/tonemap/tonemap_fixtures.h"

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

std::atomic<int64_t> held{0};
std::atomic<int64_t> peak{0};

void count(void* block) {
  const int64_t now = held += static_cast<int64_t>(malloc_usable_size(block));
  int64_t top = peak.load();
  while (now > top && !peak.compare_exchange_weak(top, now)) {
  }
}

}  // namespace heapcount

__attribute__((noinline)) void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  heapcount::count(block);
  return block;
}

void* operator new[](size_t size) { return operator new(size); }

// The non-throwing forms too: blocks from them are counted and go back to the same free.
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
  void* block = std::malloc(size ? size : 1);
  if (block) heapcount::count(block);
  return block;
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

__attribute__((noinline)) void operator delete(void* block) noexcept {
  if (!block) return;
  heapcount::held -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

void operator delete[](void* block) noexcept { operator delete(block); }

void operator delete(void* block, size_t) noexcept { operator delete(block); }

void operator delete[](void* block, size_t) noexcept { operator delete(block); }

namespace {

using namespace tonemapfixtures;
// Found before the C library's nan, which the using-directive alone leaves beside it.
using tonemapfixtures::nan;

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
  PictureGuard runs(posterised(1278, 798, 4));
  const Fl_RGB_Image* r = runs.get();
  expectSameBytesAtEveryThreadCount([r] { return applyLogMapping(r, 2.2f, 0.0f); });
  expectSameBytesAtEveryThreadCount([r] { return applyReinhard05(r, 1.0f, 0.0f, 0.5f, 0.5f); });
  expectSameBytesAtEveryThreadCount([r] { return applyReinhard05(r, 1.0f, 0.3f, 1.0f, 0.0f); });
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
  explicit ForcedPath(ColourPath path) { forceColourPath(path); }
  ~ForcedPath() { forceColourPath(ColourPath::automatic); }
};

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
      const Bytes plain = bytesOnPath(ColourPath::perPixel, run);
      ASSERT_FALSE(plain.empty());
      EXPECT_EQ(bytesOnPath(ColourPath::perColour, run), plain);
      EXPECT_EQ(bytesOnPath(ColourPath::automatic, run), plain);
      const ForcedPath forced(ColourPath::perColour);
      expectSameBytesAtEveryThreadCount(run);
    }
  }
}

TEST(ColourPaths, PerColourPathMatchesTheStepByStepReference) {
  const ForcedPath forced(ColourPath::perColour);
  for (unsigned depth : {3u, 4u}) {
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
    uint64_t h = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  };
  const struct {
    const char* what;
    Lane first, second;
  } cases[] = {
      {"many magnitudes, both signs",
       [&](int64_t i) {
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
         const int64_t phase = (i - 1025) % 3;
         return phase == 0 ? 6.2 * u : phase == 1 ? -6.2 * u : -0.5 * u;
       },
       [](int64_t i) { return i % 3 ? 0.75 : -1.0; }},
      {"huge and tiny",
       [&](int64_t i) { return i % 5000 == 17 ? 1e300 * (hashed(i) & 1 ? 1 : -1) : 1.0; },
       [&](int64_t i) { return std::ldexp(1.0, static_cast<int>(hashed(i) % 200) - 100); }},
  };
  constexpr int64_t block = 1 << 10;
  const int64_t sizes[] = {1, 1000, 4 * block - 1, 4 * block + 1, 7 * block + 5, 100000, 1300000};
  const int all = omp_get_max_threads();
  bool groupingMatters = false;
  for (const auto& c : cases) {
    auto terms = [&c](int64_t i, double* out) {
      out[0] = c.first(i);
      out[1] = c.second(i);
    };
    for (int64_t n : sizes) {
      double sum[2] = {0, 0}, half[2][2] = {{0, 0}, {0, 0}};
      double largest[2] = {-HUGE_VAL, -HUGE_VAL}, smallest[2] = {HUGE_VAL, HUGE_VAL};
      for (int64_t i = 0; i < n; ++i) {
        double t[2];
        terms(i, t);
        for (int l = 0; l < 2; ++l) {
          sum[l] += t[l];
          half[i < n / 2][l] += t[l];
          largest[l] = std::max(largest[l], t[l]);
          smallest[l] = std::min(smallest[l], t[l]);
        }
      }
      groupingMatters = groupingMatters || half[0][0] + half[1][0] != sum[0];
      for (int threads : {1, 2, 3, all}) {
        omp_set_num_threads(threads);
        const OrderedTotals<2> totals = orderedTotals<2>(n, terms);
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
  omp_set_num_threads(all);
  EXPECT_TRUE(groupingMatters) << "the terms must tell orders apart";
}

}  // namespace
