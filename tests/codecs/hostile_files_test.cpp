// Files that attack the decoders: small files declaring huge pictures refused from their
// headers without allocating, and seeded mutations that never reach outside the buffer.
#include "tests/codecs/codecs_fixtures.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace codecsfixtures;

// The pixels a caller allows with a 64 MB budget at 4 bytes a pixel.
constexpr uint64_t budgetPixels = (uint64_t(64) << 20) / 4;

// A real zlib stream of rows × (filter byte + rowBytes zeros), fed a row at a time.
Bytes zeroRowsStream(size_t rowBytes, uint32_t rows) {
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  Bytes row(rowBytes + 1, 0);
  Bytes out;
  unsigned char buffer[1 << 16];
  for (uint32_t r = 0; r < rows; ++r) {
    z.next_in = row.data();
    z.avail_in = uInt(row.size());
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, r + 1 == rows ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A small real JPEG whose frame header is made to declare another size.
Bytes jpegDeclaring(uint16_t width, uint16_t height, bool progressive) {
  Bytes file = encodeJpeg({16, 16, 3, JCS_RGB, progressive, true});
  for (size_t i = 2; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
      file[i + 5] = uint8_t(height >> 8);
      file[i + 6] = uint8_t(height);
      file[i + 7] = uint8_t(width >> 8);
      file[i + 8] = uint8_t(width);
      break;
    }
  return file;
}

Bytes runLengthBomb() {
  Bytes stream;
  for (int i = 0; i < 500; ++i) append(stream, {255, 1});
  append(stream, {0, 1});
  return build(rle8(26000, 27000, stream));
}

struct HugeCase {
  const char* name;
  int type;
  Bytes file;
  uint64_t maxPixels;
  uint32_t width, height;
};

// Built once: the bomb's stream takes a moment to compress.
const std::vector<HugeCase>& hugeCases() {
  static const Bytes greyBomb =
      pngOf(16000, 16000, PNG_COLOR_TYPE_GRAY, {}, zeroRowsStream(16000, 16000));
  static const std::vector<HugeCase> cases{
      {"RGB PNG with tRNS, 23171 × 23171, beyond any picture", picturePng, transparentRgbPng(),
       UINT64_MAX, 23171, 23171},
      {"RGB PNG with tRNS, 23171 × 23171", picturePng, transparentRgbPng(), budgetPixels, 23171,
       23171},
      {"PNG bomb: 16000 × 16000 grey zeros", picturePng, greyBomb, budgetPixels, 16000, 16000},
      {"RLE8 BMP of 26000 × 27000 in 1 KB", pictureBmp, runLengthBomb(), budgetPixels, 26000,
       27000},
      {"baseline JPEG declaring 26000 × 27000", pictureJpeg, jpegDeclaring(26000, 27000, false),
       budgetPixels, 26000, 27000},
      {"progressive JPEG declaring 26000 × 27000", pictureJpeg, jpegDeclaring(26000, 27000, true),
       budgetPixels, 26000, 27000},
  };
  return cases;
}

TEST(HugePictures, AreRefusedFromTheirHeadersWithTheirSize) {
  for (const HugeCase& c : hugeCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.file.size(), size_t(1) << 20);
    DecodeReport report;
    EXPECT_EQ(decodePicture(c.type, c.file.data(), c.file.size(), c.maxPixels, &report), nullptr);
    EXPECT_TRUE(report.tooLarge);
    EXPECT_FALSE(report.damaged);
    EXPECT_EQ(report.width, c.width);
    EXPECT_EQ(report.height, c.height);
  }
}

#ifndef _WIN32  // Windows has no fork and no limit on a process's address space
bool refusedAsTooLarge(const HugeCase& c) {
  DecodeReport report;
  Fl_RGB_Image* picture = decodePicture(c.type, c.file.data(), c.file.size(), c.maxPixels, &report);
  const bool refused = !picture && report.tooLarge && !report.damaged && report.width == c.width &&
                       report.height == c.height;
  releaseImage(picture);
  return refused;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool addressSpaceCanBeLimited = false;
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif

uint64_t addressSpaceInUse() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (statm) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Runs the check in a child process whose address space may grow by no more than the
// headroom: whatever it allocates beyond that fails, and so does the check.
bool passesWithin(uint64_t headroom, bool (*check)(const HugeCase&), const HugeCase& c) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const rlim_t limit = addressSpaceInUse() + headroom;
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
    // The child never returns to the test program: a failed allocation ends it too.
    bool passed = false;
    try {
      passed = check(c);
    } catch (...) {
    }
    _exit(passed ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The smallest of these pictures takes 768 MB: with 512 MB of address space to spare, a
// decoder that allocated it (or libjpeg's coefficients) before looking at the size fails.
TEST(HugePictures, NothingOfTheirSizeIsAllocated) {
  if (!addressSpaceCanBeLimited)
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit allows";
  for (const HugeCase& c : hugeCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(passesWithin(uint64_t(512) << 20, refusedAsTooLarge, c));
  }
}
#endif

// A size within the budget decodes, and the report tells it.
TEST(HugePictures, PicturesWithinTheLimitDecode) {
  const Bytes png =
      pngFile(pngLayout(PNG_COLOR_TYPE_RGB, 8), samplesOf(pngLayout(PNG_COLOR_TYPE_RGB, 8)));
  const Bytes jpeg = encodeJpeg({16, 8, 3, JCS_RGB, false, true});
  Bmp bmp;
  bmp.width = 4;
  bmp.height = 2;
  bmp.pixels = Bytes(24, 9);
  const struct {
    const char* name;
    int type;
    Bytes file;
    uint32_t width, height;
  } cases[] = {{"PNG", picturePng, png, 5, 3},
               {"JPEG", pictureJpeg, jpeg, 16, 8},
               {"BMP", pictureBmp, build(bmp), 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t pixels = uint64_t(c.width) * c.height;
    DecodeReport report;
    PictureGuard fits(decodePicture(c.type, c.file.data(), c.file.size(), pixels, &report));
    EXPECT_NE(fits.get(), nullptr);
    EXPECT_FALSE(report.tooLarge);
    EXPECT_EQ(report.width, c.width);
    EXPECT_EQ(report.height, c.height);
    EXPECT_EQ(decodePicture(c.type, c.file.data(), c.file.size(), pixels - 1, &report), nullptr);
    EXPECT_TRUE(report.tooLarge);
  }
}

// Fixed-seed mutations of valid files: whatever the damage, a decoder gives null or a sound
// picture and never touches memory outside its buffer. A mutated size may ask for a huge
// picture in a few bytes, which only makes the loop slow: such sizes are refused.

constexpr uint64_t mutationPixels = uint64_t(1) << 16;

TEST(Decoders, SeededMutationsNeverBreakOut) {
  std::vector<std::pair<int, Bytes>> bases;
  for (const BmpCase& c : bmpCases()) bases.emplace_back(pictureBmp, c.file);
  bases.emplace_back(pictureJpeg, encodeJpeg({24, 16, 3, JCS_RGB, false, true}));
  bases.emplace_back(pictureJpeg, encodeJpeg({24, 16, 3, JCS_RGB, true, true}));
  bases.emplace_back(pictureJpeg, encodeJpeg({16, 8, 1, JCS_GRAYSCALE, false, true}));
  bases.emplace_back(picturePng, encodePng(PNG_FORMAT_RGBA, 6, 5, Bytes(120, 200)));
  bases.emplace_back(picturePng, encodePng(PNG_FORMAT_GRAY, 6, 5, Bytes(30, 100)));
  std::mt19937 random(20240611);
  for (size_t b = 0; b < bases.size(); ++b) {
    const auto& [type, base] = bases[b];
    const int mutations = type == pictureBmp ? 150 : 500;
    for (int m = 0; m < mutations; ++m) {
      Bytes file = base;
      const unsigned kind = random() % 3;
      if (kind != 1) {
        const unsigned changes = 1 + random() % 4;
        for (unsigned i = 0; i < changes; ++i) {
          const size_t at = random() % file.size();
          file[at] = uint8_t(random());
        }
      }
      if (kind != 0) file.resize(random() % file.size());
      SCOPED_TRACE(testing::Message() << "base " << b << " mutation " << m);
      expectNullOrSound(decodeGuarded(type, file, mutationPixels));
    }
  }
}

}  // namespace
