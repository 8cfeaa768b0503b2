// Tests of picture files in and out: BMP variants and malformed bitmaps, JPEG and PNG
// decoding from memory, file sniffing, and the PNG writer's output, progress and failures.
#include "codecs/bmp.h"
#include "codecs/jpeg_reader.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "platform/memory.h"
#include "platform/safe_write.h"
#include "tests/codecs_test_files.h"
#include "tests/jpeg_fixture.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <FL/Fl_PNG_Image.H>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Under AddressSanitizer every new block is filled (with 0xBE) whatever its size, so rows a
// decoder never wrote cannot pass for black ones.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=2147483647"; }

namespace {

namespace fs = std::filesystem;
using testfiles::append;
using testfiles::Bytes;
using testfiles::dataDir;
using testfiles::pngChunk;
using testfiles::pngOf;
using testfiles::transparentRgbPng;

void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Each row padded to a multiple of 4 with 0xEE, so a decoder that reads padding shows it.
Bytes paddedRows(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    append(out, row);
    while (out.size() % 4 != 0) out.push_back(0xEE);
  }
  return out;
}

Bytes little16(const std::vector<uint16_t>& values) {
  Bytes out;
  for (uint16_t v : values) put16(out, v);
  return out;
}

// A bitmap as a writer lays it out; fields default to a plain 1 × 1 24-bit info header.
struct Bmp {
  bool core = false;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  int32_t coloursUsed = 0;
  int32_t imageSize = 0;
  std::vector<uint32_t> words;  // 32-bit values between palette and pixels (bit-field masks)
  int32_t dataOffset = -1;      // -1: right after header, palette and words
  Bytes pixels;
};

Bytes build(const Bmp& b) {
  const uint32_t headerSize = b.core ? 12 : 40;
  const uint32_t entryBytes = b.core ? 3 : 4;
  const uint32_t dataStart =
      14 + headerSize + uint32_t(b.palette.size()) * entryBytes + uint32_t(b.words.size()) * 4;
  Bytes out{'B', 'M'};
  put32(out, 0);
  put32(out, 0);
  put32(out, b.dataOffset == -1 ? dataStart : uint32_t(b.dataOffset));
  put32(out, headerSize);
  if (b.core) {
    put16(out, uint16_t(b.width));
    put16(out, uint16_t(b.height));
    put16(out, 1);
    put16(out, b.bits);
  } else {
    put32(out, uint32_t(b.width));
    put32(out, uint32_t(b.height));
    put16(out, 1);
    put16(out, b.bits);
    put32(out, b.compression);
    put32(out, uint32_t(b.imageSize));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, uint32_t(b.coloursUsed));
    put32(out, 0);
  }
  for (uint32_t colour : b.palette) {
    out.insert(out.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)});
    if (!b.core) out.push_back(0);
  }
  for (uint32_t word : b.words) put32(out, word);
  append(out, b.pixels);
  const uint32_t size = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(size >> (8 * i));
  return out;
}

std::vector<uint32_t> paletteOf(unsigned count, uint32_t (*colour)(unsigned)) {
  std::vector<uint32_t> palette;
  for (unsigned i = 0; i < count; ++i) palette.push_back(colour(i));
  return palette;
}

uint32_t stepColour(unsigned i) { return (i * 10) << 16 | (i * 10 + 1) << 8 | (i * 10 + 2); }

Bytes rgb(uint32_t colour) {
  return {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
}

// Pixels as palette entries of stepColour, row after row.
Bytes stepPixels(const std::vector<unsigned>& indices) {
  Bytes out;
  for (unsigned i : indices) append(out, rgb(stepColour(i)));
  return out;
}

struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  int depth = 0;
  Bytes pixels;
};

Decoded summary(Fl_RGB_Image* picture) {
  PictureGuard guard(picture);
  if (!picture) return {};
  return {true, picture->w(), picture->h(), picture->d(), bytesOf(picture)};
}

// A picture that may come back from any decoder: null, or pixels of depth 3 or 4.
void expectNullOrSound(Fl_RGB_Image* picture) {
  PictureGuard guard(picture);
  if (!picture) return;
  EXPECT_GT(picture->w(), 0);
  EXPECT_GT(picture->h(), 0);
  EXPECT_TRUE(picture->d() == 3 || picture->d() == 4);
  EXPECT_NE(picture->array, nullptr);
}

// Whole pages of memory from the system, and a page closed to every access.
#ifdef _WIN32
size_t pageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}
unsigned char* mapPages(size_t size) {
  return static_cast<unsigned char*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
void closePage(unsigned char* page, size_t size) {
  DWORD before = 0;
  VirtualProtect(page, size, PAGE_NOACCESS, &before);
}
void unmapPages(unsigned char* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }
#else
size_t pageSize() { return size_t(sysconf(_SC_PAGESIZE)); }
unsigned char* mapPages(size_t size) {
  return static_cast<unsigned char*>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}
void closePage(unsigned char* page, size_t size) { mprotect(page, size, PROT_NONE); }
void unmapPages(unsigned char* base, size_t size) { munmap(base, size); }
#endif

// Bytes placed so that the first byte past them is an unmapped page: a read beyond the
// buffer faults, also inside libraries built without the sanitizer.
class GuardedBytes {
public:
  explicit GuardedBytes(const Bytes& bytes) : size_(bytes.size()) {
    const size_t page = pageSize();
    mapped_ = (bytes.size() + page - 1) / page * page + page;
    base_ = mapPages(mapped_);
    unsigned char* guard = base_ + mapped_ - page;
    closePage(guard, page);
    data_ = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { unmapPages(base_, mapped_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

private:
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
};

// A file of tests/data/codecs read as the program reads it, then decoded.
Decoded decodeDataFile(const std::string& name, int type, DecodeReport& report) {
  const PictureFile file = readPictureFile((dataDir + name).c_str());
  EXPECT_EQ(file.status, readOk);
  EXPECT_EQ(file.type, type);
  return summary(decodePicture(type, file.bytes.get(), file.length, UINT64_MAX, &report));
}

Fl_RGB_Image* decodeGuarded(int type, const Bytes& bytes, uint64_t maxPixels = UINT64_MAX,
                            DecodeReport* report = nullptr) {
  GuardedBytes guarded(bytes);
  return decodePicture(type, guarded.data(), guarded.size(), maxPixels, report);
}

// ---------------------------------------------------------------------------------------
// BMP variants decoded to the pixels the format defines.

struct BmpCase {
  const char* name;
  Bytes file;
  int width;
  int height;
  int depth;
  Bytes pixels;
};

Bmp rle8(int width, int height, const Bytes& stream) {
  Bmp b;
  b.width = width;
  b.height = height;
  b.bits = 8;
  b.compression = 1;
  b.palette = paletteOf(4, stepColour);
  b.coloursUsed = 4;
  b.pixels = stream;
  return b;
}

Bmp rle4(int width, int height, const Bytes& stream) {
  Bmp b = rle8(width, height, stream);
  b.bits = 4;
  b.compression = 2;
  b.palette = paletteOf(16, stepColour);
  b.coloursUsed = 16;
  return b;
}

// Width 8 (an 8-bit icon must be wider than 4), stored height 4: two colour rows, then
// two mask rows, bottom-up.
Bmp iconBmp() {
  Bmp b;
  b.width = 8;
  b.height = 4;
  b.bits = 8;
  b.palette = paletteOf(4, stepColour);
  b.coloursUsed = 4;
  b.imageSize = 24;  // (4 + 8) × 4 = 2 × 24
  b.pixels = {0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 3, 2, 1, 0, 0x81, 0, 0, 0, 0x50, 0, 0, 0};
  return b;
}

std::vector<BmpCase> bmpCases() {
  std::vector<BmpCase> cases;
  const Bytes rows24 =
      paddedRows({{30, 20, 10, 60, 50, 40, 90, 80, 70}, {3, 2, 1, 6, 5, 4, 9, 8, 7}});
  {
    Bmp b;
    b.width = 3;
    b.height = 2;
    b.pixels = rows24;
    cases.push_back({"24-bit width 3, padded rows, first stored row is the last",
                     build(b),
                     3,
                     2,
                     3,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90}});
    b.height = -2;
    cases.push_back({"24-bit height -2 is top-down",
                     build(b),
                     3,
                     2,
                     3,
                     {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
    b.height = 2;
    b.pixels.resize(b.pixels.size() - 3);
    cases.push_back({"24-bit whose last row lacks its padding",
                     build(b),
                     3,
                     2,
                     3,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90}});
    b.pixels = rows24;
    b.dataOffset = 0;
    cases.push_back({"data offset 0 reads after the header",
                     build(b),
                     3,
                     2,
                     3,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90}});
    b.dataOffset = -5;
    cases.push_back({"negative data offset reads after the header",
                     build(b),
                     3,
                     2,
                     3,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90}});
    b.dataOffset = 54 + 6;
    b.pixels = Bytes(6, 0x55);
    append(b.pixels, rows24);
    cases.push_back({"data offset past a gap",
                     build(b),
                     3,
                     2,
                     3,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90}});
  }
  {
    Bmp b;
    b.width = 2;
    b.bits = 32;
    b.compression = 3;
    b.words = {0xFF, 0xFF00, 0xFF0000};  // masks that would swap red and blue if consulted
    b.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    cases.push_back(
        {"32-bit keeps alpha, ignores bit fields", build(b), 2, 1, 4, {3, 2, 1, 4, 7, 6, 5, 8}});
  }
  {
    Bmp b;
    b.width = 4;
    b.bits = 16;
    b.compression = 3;
    b.words = {0xF800, 0x07E0, 0x001F};
    b.pixels = little16({0xF800, 0x07E0, 0x001F, 0xFFFF});
    cases.push_back({"16-bit 5-6-5 chosen by the red mask",
                     build(b),
                     4,
                     1,
                     3,
                     {0xF8, 0, 0, 0, 0xFC, 0, 0, 0, 0xF8, 0xF8, 0xFC, 0xF8}});
    b.compression = 0;
    b.words.clear();
    b.pixels = little16({0x7C00, 0x03E0, 0x001F, 0x7FFF});
    cases.push_back({"16-bit 5-5-5 without masks",
                     build(b),
                     4,
                     1,
                     3,
                     {0xF8, 0, 0, 0, 0xF8, 0, 0, 0, 0xF8, 0xF8, 0xF8, 0xF8}});
    b.width = 2;
    b.pixels = little16({0xF800, 0x0000});
    cases.push_back({"16-bit whose first data bytes read 0xF800 is 5-6-5",
                     build(b),
                     2,
                     1,
                     3,
                     {0xF8, 0, 0, 0, 0, 0}});
  }
  {
    Bmp b;
    b.width = 4;
    b.bits = 8;
    b.palette = paletteOf(10, stepColour);
    b.coloursUsed = 10;
    b.pixels = {0, 9, 10, 255};
    cases.push_back({"8-bit with 10 colours maps indices 10 to 255 to entry 9", build(b), 4, 1, 3,
                     stepPixels({0, 9, 9, 9})});
  }
  {
    Bmp b;
    b.core = true;
    b.width = 10;
    b.bits = 1;
    b.palette = {0x102030, 0xA0B0C0};
    b.pixels = paddedRows({{0xB3, 0x40}});  // 1011 0011 01
    Bytes expected;
    for (int bit : {1, 0, 1, 1, 0, 0, 1, 1, 0, 1}) append(expected, rgb(b.palette[bit]));
    cases.push_back({"core header, 3-byte palette, 1-bit rows", build(b), 10, 1, 3, expected});
    b.core = false;
    b.palette = {0x102030};
    b.coloursUsed = 1;
    b.pixels = paddedRows({{0xC0, 0x00}});
    cases.push_back({"1-bit with one colour maps set bits to it", build(b), 10, 1, 3, [&] {
                       Bytes all;
                       for (int i = 0; i < 10; ++i) append(all, rgb(0x102030));
                       return all;
                     }()});
  }
  {
    Bmp b;
    b.width = 3;
    b.height = 2;
    b.bits = 4;
    b.palette = paletteOf(16, stepColour);
    b.pixels = paddedRows({{0x12, 0x30}, {0xAB, 0xC0}});
    cases.push_back({"4-bit odd width, high nibble first, padded rows", build(b), 3, 2, 3,
                     stepPixels({10, 11, 12, 1, 2, 3})});
    b.height = 1;
    b.palette = paletteOf(3, stepColour);
    b.coloursUsed = 3;
    b.pixels = paddedRows({{0x12, 0xF0}});
    cases.push_back({"4-bit with 3 colours maps larger indices to entry 2", build(b), 3, 1, 3,
                     stepPixels({1, 2, 2})});
  }
  {
    Bmp b = iconBmp();
    Bytes expected;
    const unsigned char topAlpha[8] = {255, 0, 255, 0, 255, 255, 255, 255};
    const unsigned char bottomAlpha[8] = {0, 255, 255, 255, 255, 255, 255, 0};
    for (int x = 0; x < 8; ++x) {
      append(expected, rgb(stepColour(3 - x % 4)));
      expected.push_back(topAlpha[x]);
    }
    for (int x = 0; x < 8; ++x) {
      append(expected, rgb(stepColour(x % 4)));
      expected.push_back(bottomAlpha[x]);
    }
    cases.push_back({"icon layout, 8-bit with mask", build(b), 8, 2, 4, expected});
  }
  {
    Bmp b;
    b.width = 2;
    b.height = 2;
    b.bits = 32;
    b.imageSize = 12;  // (4 + 8) × 2 = 2 × 12
    b.pixels = {1, 2, 3, 77, 4, 5, 6, 88, 0x40, 0, 0, 0};
    cases.push_back({"icon layout, 32-bit: the mask replaces alpha",
                     build(b),
                     2,
                     1,
                     4,
                     {3, 2, 1, 255, 6, 5, 4, 0}});
  }
  // Run-length streams: (count, index) runs, (0, 0) end of line, (0, 1) end of bitmap,
  // (0, 2, dx, dy) delta, (0, n, ...) absolute runs padded to an even byte count.
  cases.push_back(
      {"RLE8 absolute run, end of line, delta, early end of bitmap",
       build(rle8(4, 3, {0, 3, 2, 3, 1, 0, 1, 2, 0, 0, 0, 2, 2, 0, 2, 3, 0, 0, 0, 1, 4, 1})), 4, 3,
       3, stepPixels({0, 0, 0, 0, 0, 0, 3, 3, 2, 3, 1, 2})});
  cases.push_back({"RLE8 delta moves right and down",
                   build(rle8(3, 3, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1})), 3, 3, 3,
                   stepPixels({0, 0, 0, 0, 0, 2, 1, 0, 0})});
  cases.push_back({"RLE8 end of line mid-row and an empty row",
                   build(rle8(3, 3, {1, 1, 0, 0, 0, 0, 3, 2})), 3, 3, 3,
                   stepPixels({2, 2, 2, 0, 0, 0, 1, 0, 0})});
  cases.push_back({"RLE8 run carries on into the next row", build(rle8(2, 2, {3, 1, 1, 2})), 2, 2,
                   3, stepPixels({1, 2, 1, 1})});
  cases.push_back({"RLE8 run past the picture stops at its end", build(rle8(2, 1, {255, 1, 4, 2})),
                   2, 1, 3, stepPixels({1, 1})});
  cases.push_back({"RLE8 stream ending inside an absolute run", build(rle8(4, 1, {0, 4, 1, 2})), 4,
                   1, 3, stepPixels({1, 2, 0, 0})});
  cases.push_back({"RLE8 delta past the picture paints nothing more",
                   build(rle8(2, 2, {0, 2, 255, 255, 2, 1})), 2, 2, 3, stepPixels({0, 0, 0, 0})});
  cases.push_back({"RLE8 delta beyond the row end stops at it",
                   build(rle8(3, 2, {1, 1, 0, 2, 200, 0, 1, 2})), 3, 2, 3,
                   stepPixels({2, 0, 0, 1, 0, 0})});
  cases.push_back({"RLE8 indices past the palette take its last entry",
                   build(rle8(4, 1, {1, 200, 0, 3, 9, 2, 255, 0})), 4, 1, 3,
                   stepPixels({3, 3, 2, 3})});
  cases.push_back(
      {"RLE4 runs start high, absolute runs padded",
       build(rle4(5, 2, {3, 0x12, 2, 0x34, 0, 0, 0, 5, 0x56, 0x78, 0x90, 0, 0, 0, 0, 1})), 5, 2, 3,
       stepPixels({5, 6, 7, 8, 9, 1, 2, 1, 3, 4})});
  cases.push_back({"RLE4 absolute run of 3 fills 2 bytes, no pad",
                   build(rle4(4, 1, {0, 3, 0xAB, 0xC0, 1, 0xD0})), 4, 1, 3,
                   stepPixels({10, 11, 12, 13})});
  cases.push_back({"RLE4 delta and end of bitmap",
                   build(rle4(3, 2, {0, 2, 1, 1, 1, 0x50, 0, 1, 3, 0x77})), 3, 2, 3,
                   stepPixels({0, 5, 0, 0, 0, 0})});
  return cases;
}

TEST(BmpDecoder, VariantsDecodeToTheDefinedPixels) {
  for (const BmpCase& c : bmpCases()) {
    SCOPED_TRACE(c.name);
    const Decoded d = summary(decodeBmp(c.file.data(), c.file.size()));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

// A run-length stream that stops before the picture's end and before an end-of-bitmap
// escape lost data; one that reaches either did not, whatever it painted.
TEST(BmpDecoder, RunLengthStreamsThatStopShortAreDamaged) {
  const struct {
    const char* name;
    Bytes file;
    bool damaged;
    Bytes pixels;
  } cases[] = {
      {"end of bitmap after the first row", build(rle8(2, 2, {2, 1, 0, 1})), false,
       stepPixels({0, 0, 1, 1})},
      {"the last run fills the last row, no end mark", build(rle8(2, 2, {3, 1, 1, 2})), false,
       stepPixels({1, 2, 1, 1})},
      {"an end of line after the last row", build(rle8(2, 1, {2, 3, 0, 0})), false,
       stepPixels({3, 3})},
      {"a run past the picture's end", build(rle8(2, 1, {255, 1})), false, stepPixels({1, 1})},
      {"the stream ends inside the first row", build(rle8(3, 2, {2, 1})), true,
       stepPixels({0, 0, 0, 1, 1, 0})},
      {"the stream ends after an end of line", build(rle8(2, 2, {2, 1, 0, 0})), true,
       stepPixels({0, 0, 1, 1})},
      {"the stream ends inside an absolute run", build(rle8(4, 1, {0, 4, 1, 2})), true,
       stepPixels({1, 2, 0, 0})},
      {"the stream ends inside a delta", build(rle8(2, 2, {1, 3, 0, 2, 1})), true,
       stepPixels({0, 0, 3, 0})},
      {"RLE4 ends inside its first row", build(rle4(4, 1, {2, 0x56})), true,
       stepPixels({5, 6, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeReport report;
    const Decoded d = summary(decodeBmp(c.file.data(), c.file.size(), UINT64_MAX, &report));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(report.damaged, c.damaged);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

// Every prefix of every variant: no read past the prefix (the sanitizer build proves it),
// and a plain bitmap missing any of its pixel bytes is refused rather than half filled.
TEST(BmpDecoder, EveryTruncationIsRefusedOrBounded) {
  for (const BmpCase& c : bmpCases()) {
    SCOPED_TRACE(c.name);
    const bool runLength = std::string(c.name).rfind("RLE", 0) == 0;
    for (size_t length = 0; length < c.file.size(); ++length) {
      const Bytes prefix(c.file.begin(), c.file.begin() + std::ptrdiff_t(length));
      const Decoded d = summary(decodeBmp(prefix.data(), prefix.size()));
      if (!d.ok) continue;
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
      if (!runLength) {
        EXPECT_EQ(d.pixels, c.pixels) << "cut to " << length << " bytes";
      }
    }
  }
}

struct Refused {
  const char* name;
  Bytes file;
};

std::vector<Refused> refusedBmps() {
  std::vector<Refused> cases;
  Bmp plain;
  plain.width = 3;
  plain.height = 2;
  plain.pixels = paddedRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
  const Bytes good = build(plain);

  Bytes exactly32(good.begin(), good.begin() + 32);
  cases.push_back({"32 bytes starting BM", exactly32});
  Bytes wrongSignature = good;
  wrongSignature[1] = 'A';
  cases.push_back({"signature BA", wrongSignature});
  cases.push_back({"info header cut inside its fields", Bytes(good.begin(), good.begin() + 45)});
  Bmp b = plain;
  b.pixels.pop_back();
  b.pixels.resize(b.pixels.size() - 3);
  cases.push_back({"last row one byte short", build(b)});
  const struct {
    const char* name;
    int32_t width, height;
    uint16_t bits;
  } sizes[] = {
      {"width 0", 0, 2, 24},
      {"height 0", 3, 0, 24},
      {"bits 0", 3, 2, 0},
      {"negative width", -3, 2, 24},
      {"bits 2", 3, 2, 2},
      {"bits 12", 3, 2, 12},
      {"bits 64", 3, 2, 64},
      {"width and height beyond any picture", INT32_MAX, INT32_MAX, 24},
      {"height INT_MIN", 1, INT32_MIN, 24},
      {"width × height × depth beyond the data", 1000, 1000, 24},
  };
  for (const auto& s : sizes) {
    b = plain;
    b.width = s.width;
    b.height = s.height;
    b.bits = s.bits;
    cases.push_back({s.name, build(b)});
  }
  b = plain;
  b.bits = 8;
  b.coloursUsed = 257;
  b.palette = paletteOf(257, stepColour);
  cases.push_back({"257 palette colours", build(b)});
  b.coloursUsed = -1;
  b.palette = paletteOf(4, stepColour);
  cases.push_back({"negative palette count", build(b)});
  b.coloursUsed = 0;  // 256 entries implied, 10 present
  b.palette = paletteOf(10, stepColour);
  b.pixels = {0, 1, 2, 3};
  cases.push_back({"palette running past the end", build(b)});
  b = plain;
  b.dataOffset = 100000;
  cases.push_back({"data offset past the end", build(b)});
  b.dataOffset = int32_t(good.size());
  cases.push_back({"data offset at the end", build(b)});
  b = rle8(4, 1, {4, 1});
  b.dataOffset = int32_t(build(b).size());
  cases.push_back({"run-length data offset at the end", build(b)});
  b = iconBmp();
  b.pixels.resize(b.pixels.size() - 4);
  cases.push_back({"icon layout whose last mask row is missing", build(b)});
  return cases;
}

TEST(BmpDecoder, MalformedFilesAreRefused) {
  for (const Refused& c : refusedBmps()) {
    SCOPED_TRACE(c.name);
    Fl_RGB_Image* picture = decodeBmp(c.file.data(), c.file.size());
    EXPECT_EQ(picture, nullptr);
    releaseImage(picture);
  }
  EXPECT_EQ(decodeBmp(nullptr, 100), nullptr);
}

// ---------------------------------------------------------------------------------------
// JPEG from memory.

using testfiles::JpegLayout;

// Flat 8 × 8 blocks so that lossy coding keeps each block's colour closely.
Bytes blockPixels(const JpegLayout& s) {
  Bytes pixels;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < s.components; ++c)
        pixels.push_back(uint8_t(((x / 8) * 90 + (y / 8) * 50 + c * 70) % 256));
  return pixels;
}

using testfiles::encodeJpeg;

Bytes encodeJpeg(const JpegLayout& s) { return encodeJpeg(s, blockPixels(s)); }

void expectClose(const Bytes& actual, const Bytes& expected, int tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  int worst = 0;
  for (size_t i = 0; i < actual.size(); ++i)
    worst = std::max(worst, std::abs(actual[i] - expected[i]));
  EXPECT_LE(worst, tolerance);
}

TEST(JpegDecoder, ColourGreyAndProgressiveDecodeToRgb) {
  const struct {
    const char* name;
    JpegLayout layout;
  } cases[] = {
      {"baseline colour", {48, 32, 3, JCS_RGB, false, true}},
      {"progressive colour", {48, 32, 3, JCS_RGB, true, true}},
      {"grey", {32, 48, 1, JCS_GRAYSCALE, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = blockPixels(c.layout);
    const Bytes file = encodeJpeg(c.layout, source);
    const Decoded d = summary(decodeGuarded(pictureJpeg, file));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.layout.width);
    EXPECT_EQ(d.height, c.layout.height);
    EXPECT_EQ(d.depth, 3);
    Bytes expected;
    for (size_t i = 0; i < source.size(); i += size_t(c.layout.components))
      for (int k = 0; k < 3; ++k)
        expected.push_back(source[i + size_t(c.layout.components == 3 ? k : 0)]);
    expectClose(d.pixels, expected, 6);
  }
}

// Inverted (Adobe) ink: 255 is no ink. Cyan, magenta, yellow, white and black blocks.
TEST(JpegDecoder, CmykBecomesRgbWithOrWithoutTheAdobeMarker) {
  for (bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "Adobe marker" : "no marker");
    JpegLayout layout{40, 8, 4, JCS_CMYK, false, adobe};
    const uint8_t inverted[5][4] = {{0, 255, 255, 255},
                                    {255, 0, 255, 255},
                                    {255, 255, 0, 255},
                                    {255, 255, 255, 255},
                                    {255, 255, 255, 0}};
    const uint8_t expectedRgb[5][3] = {
        {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
    Bytes ink;
    Bytes expected;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 40; ++x) {
        for (int c = 0; c < 4; ++c)
          ink.push_back(adobe ? inverted[x / 8][c] : 255 - inverted[x / 8][c]);
        for (int c = 0; c < 3; ++c) expected.push_back(expectedRgb[x / 8][c]);
      }
    const Decoded d = summary(decodeGuarded(pictureJpeg, encodeJpeg(layout, ink)));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.depth, 3);
    expectClose(d.pixels, expected, 8);
  }
}

TEST(JpegDecoder, UnconvertibleAndBrokenDataIsRefused) {
  JpegLayout twoChannels{16, 16, 2, JCS_UNKNOWN, false, true};
  EXPECT_FALSE(summary(decodeGuarded(pictureJpeg, encodeJpeg(twoChannels))).ok);
  Bytes garbage{0xFF, 0xD8, 0xFF, 0xE0};
  garbage.resize(200, 0x42);
  EXPECT_FALSE(summary(decodeGuarded(pictureJpeg, garbage)).ok);
  DecodeReport report;
  EXPECT_EQ(decodeJpeg(nullptr, 10, UINT64_MAX, report), nullptr);
}

// The data ends at a guard page: a decoder that read past the length would fault. Every
// cut file that still gives its picture says that it is damaged.
TEST(JpegDecoder, EveryTruncationStaysInsideTheBuffer) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes file = encodeJpeg({32, 24, 3, JCS_RGB, progressive, true});
    size_t pictures = 0;
    for (size_t length = 0; length < file.size(); ++length) {
      SCOPED_TRACE(length);
      const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(length));
      DecodeReport report;
      PictureGuard picture(decodeGuarded(pictureJpeg, prefix, UINT64_MAX, &report));
      if (!picture.get()) continue;
      ++pictures;
      EXPECT_EQ(picture.get()->w(), 32);
      EXPECT_EQ(picture.get()->h(), 24);
      EXPECT_TRUE(report.damaged);
    }
    // Once the headers are in, a cut file still gives its picture, filled where data ends.
    EXPECT_GT(pictures, 0u);
  }
}

TEST(JpegDecoder, RealFilesFromAnotherEncoder) {
  const struct {
    const char* name;
    bool damaged;
  } cases[] = {{"photo.jpg", false}, {"truncated.jpg", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeReport report;
    const Decoded d = decodeDataFile(c.name, pictureJpeg, report);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 30);
    EXPECT_EQ(report.damaged, c.damaged);
    EXPECT_EQ(report.width, 40u);
    EXPECT_EQ(report.height, 30u);
  }
}

// A camera-like picture: smooth light with fine noise, so that its scans are long.
Bytes photoPixels(int width, int height) {
  Bytes pixels;
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        pixels.push_back(uint8_t((x * (c + 1) + y * 2) % 200 + (seed >> 27)));
      }
  return pixels;
}

// Every cut at a whole kilobyte of real photographs: null while the cut lies in the
// headers, afterwards the whole picture, marked damaged; the whole file is not damaged.
TEST(JpegDecoder, EveryKilobyteCutOfAPhotoIsDamaged) {
  testfiles::JpegLayout progressive = testfiles::cameraLayout(320, 240);
  progressive.progressive = true;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"aitzgorri.jpg",
       testfiles::readFile(std::string(BRIVANE_TEST_DATA) + "/widgets/aitzgorri.jpg")},
      {"progressive camera picture", encodeJpeg(progressive, photoPixels(320, 240))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 8000u);
    DecodeReport whole;
    const Decoded complete = summary(decodeGuarded(pictureJpeg, c.file, UINT64_MAX, &whole));
    ASSERT_TRUE(complete.ok);
    EXPECT_FALSE(whole.damaged);
    bool headersPassed = false;
    for (size_t cut = 1024; cut < c.file.size(); cut += 1024) {
      SCOPED_TRACE(cut);
      DecodeReport report;
      const Decoded d = summary(
          decodeGuarded(pictureJpeg, Bytes(c.file.begin(), c.file.begin() + std::ptrdiff_t(cut)),
                        UINT64_MAX, &report));
      if (!d.ok) {
        EXPECT_FALSE(headersPassed) << "a longer cut gave a picture";
        continue;
      }
      headersPassed = true;
      EXPECT_TRUE(report.damaged);
      EXPECT_EQ(d.width, complete.width);
      EXPECT_EQ(d.height, complete.height);
    }
    EXPECT_TRUE(headersPassed);
  }
}

// ---------------------------------------------------------------------------------------
// PNG from memory through libpng.

Bytes encodePng(png_uint_32 format, int width, int height, const Bytes& pixels,
                const Bytes& colourMap = {}, int colours = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = format;
  image.colormap_entries = png_uint_32(colours);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0,
                            colourMap.empty() ? nullptr : colourMap.data());
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0,
                                        colourMap.empty() ? nullptr : colourMap.data()));
  out.resize(size);
  return out;
}

TEST(PngDecoder, GreyAndPaletteBecomeRgbOrRgba) {
  const Bytes grey{0, 60, 120, 250, 30, 90};
  const Bytes greyAlpha{10, 255, 20, 128, 30, 0, 40, 64};
  const Bytes colourMap{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};  // RGBA entries
  const Bytes indices{0, 1, 2, 1};
  const struct {
    const char* name;
    Bytes file;
    int width, height, depth;
    Bytes pixels;
  } cases[] = {
      {"grey",
       encodePng(PNG_FORMAT_GRAY, 3, 2, grey),
       3,
       2,
       3,
       {0, 0, 0, 60, 60, 60, 120, 120, 120, 250, 250, 250, 30, 30, 30, 90, 90, 90}},
      {"grey with alpha",
       encodePng(PNG_FORMAT_GA, 2, 2, greyAlpha),
       2,
       2,
       4,
       {10, 10, 10, 255, 20, 20, 20, 128, 30, 30, 30, 0, 40, 40, 40, 64}},
      {"palette with transparency",
       encodePng(PNG_FORMAT_RGBA_COLORMAP, 2, 2, indices, colourMap, 3),
       2,
       2,
       4,
       {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 0, 255, 0, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = summary(decodeGuarded(picturePng, c.file));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

// A PNG as libpng's writer makes it, of any colour type, bit depth and interlacing.
struct PngLayout {
  int width = 5;
  int height = 3;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  unsigned paletteEntries = 0;
  Bytes paletteAlpha;                 // the tRNS of a palette
  std::vector<uint16_t> transparent;  // the tRNS of grey (one value) or RGB (three)
  int compression = -1;               // zlib's level; 0 stores the rows as they are
  size_t chunkBytes = 0;              // the size of each IDAT chunk; 0 is libpng's own
};

int channelsOf(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // grey, palette
  }
}

Bytes paletteColour(unsigned i) {
  return {uint8_t(i * 40 + 1), uint8_t(i * 20 + 3), uint8_t(255 - i * 10)};
}

// Samples as the format counts them (one per channel, row after row, palette indices for a
// palette), varied over the whole range of the bit depth.
std::vector<uint16_t> samplesOf(const PngLayout& l) {
  const size_t count = size_t(l.width) * l.height * channelsOf(l.colourType);
  std::vector<uint16_t> samples;
  for (size_t i = 0; i < count; ++i) {
    if (l.colourType == PNG_COLOR_TYPE_PALETTE)
      samples.push_back(uint16_t(i * 7 % l.paletteEntries));
    else if (l.bitDepth == 16)
      samples.push_back(uint16_t(i * 9973 + 0x1234));
    else
      samples.push_back(uint16_t((i * 37 + 11) % (1u << l.bitDepth)));
  }
  return samples;
}

// Rows packed as the file stores them: bits from the high end, 16-bit samples big-endian.
Bytes packedRows(const PngLayout& l, const std::vector<uint16_t>& samples) {
  const size_t perRow = size_t(l.width) * channelsOf(l.colourType);
  Bytes rows;
  for (size_t first = 0; first < samples.size(); first += perRow) {
    unsigned bits = 0, used = 0;
    for (size_t i = first; i < first + perRow; ++i) {
      const uint16_t v = samples[i];
      if (l.bitDepth == 16) {
        rows.insert(rows.end(), {uint8_t(v >> 8), uint8_t(v)});
        continue;
      }
      bits = bits << l.bitDepth | v;
      used += unsigned(l.bitDepth);
      if (used == 8) {
        rows.push_back(uint8_t(bits));
        bits = used = 0;
      }
    }
    if (used > 0) rows.push_back(uint8_t(bits << (8 - used)));
  }
  return rows;
}

void appendToBytes(png_structp png, png_bytep data, size_t length) {
  Bytes& out = *static_cast<Bytes*>(png_get_io_ptr(png));
  out.insert(out.end(), data, data + length);
}

void flushNothing(png_structp) {}

Bytes pngFile(const PngLayout& l, const std::vector<uint16_t>& samples) {
  Bytes out;
  Bytes rows = packedRows(l, samples);
  std::vector<png_bytep> rowPointers;
  const size_t rowBytes = rows.size() / size_t(l.height);
  for (int y = 0; y < l.height; ++y) rowPointers.push_back(rows.data() + size_t(y) * rowBytes);
  std::vector<png_color> palette;
  for (unsigned i = 0; i < l.paletteEntries; ++i) {
    const Bytes c = paletteColour(i);
    palette.push_back({c[0], c[1], c[2]});
  }
  png_color_16 colour{};
  if (l.transparent.size() == 1) colour.gray = l.transparent[0];
  if (l.transparent.size() == 3) {
    colour.red = l.transparent[0];
    colour.green = l.transparent[1];
    colour.blue = l.transparent[2];
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, appendToBytes, flushNothing);
  png_set_IHDR(png, info, png_uint_32(l.width), png_uint_32(l.height), l.bitDepth, l.colourType,
               l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!l.paletteAlpha.empty())
    png_set_tRNS(png, info, l.paletteAlpha.data(), int(l.paletteAlpha.size()), nullptr);
  if (!l.transparent.empty()) png_set_tRNS(png, info, nullptr, 0, &colour);
  if (l.compression >= 0) {
    png_set_compression_level(png, l.compression);
    png_set_filter(png, 0, PNG_FILTER_NONE);
  }
  if (l.chunkBytes > 0) png_set_compression_buffer_size(png, l.chunkBytes);
  png_write_info(png, info);
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The pixels the PNG stands for, from the format's rules: low bit depths scaled to 0 … 255,
// 16-bit samples cut to their high byte, grey repeated in red, green and blue, palette
// entries looked up, and tRNS turned into alpha (0 where a pixel matches it).
Bytes pixelsOfPng(const PngLayout& l, const std::vector<uint16_t>& samples) {
  const int channels = channelsOf(l.colourType);
  const bool alpha =
      (l.colourType & PNG_COLOR_MASK_ALPHA) || !l.paletteAlpha.empty() || !l.transparent.empty();
  auto byteOf = [&](uint16_t v) {
    if (l.bitDepth == 16) return uint8_t(v >> 8);
    return uint8_t(v * 255u / ((1u << l.bitDepth) - 1));
  };
  Bytes out;
  for (size_t p = 0; p < samples.size(); p += size_t(channels)) {
    const uint16_t* s = &samples[p];
    const std::vector<uint16_t> colour(s, s + (channels >= 3 ? 3 : 1));
    unsigned a = colour == l.transparent ? 0 : 255;
    if (l.colourType == PNG_COLOR_TYPE_PALETTE) {
      append(out, paletteColour(s[0]));
      if (s[0] < l.paletteAlpha.size()) a = l.paletteAlpha[s[0]];
    } else if (channels < 3) {
      out.insert(out.end(), 3, byteOf(s[0]));
    } else {
      for (int c = 0; c < 3; ++c) out.push_back(byteOf(s[c]));
    }
    if (channels == 2 || channels == 4) a = byteOf(s[channels - 1]);
    if (alpha) out.push_back(uint8_t(a));
  }
  return out;
}

PngLayout pngLayout(int colourType, int bitDepth, unsigned paletteEntries = 0) {
  PngLayout l;
  l.colourType = colourType;
  l.bitDepth = bitDepth;
  l.paletteEntries = paletteEntries;
  return l;
}

// The first pixel's colour becomes the transparent one, so the picture holds both kinds.
PngLayout withTransparentColour(PngLayout l) {
  const std::vector<uint16_t> samples = samplesOf(l);
  l.transparent.assign(samples.begin(), samples.begin() + channelsOf(l.colourType));
  return l;
}

PngLayout withPaletteAlpha(PngLayout l, const Bytes& alpha) {
  l.paletteAlpha = alpha;
  return l;
}

PngLayout interlaced(PngLayout l) {
  l.interlaced = true;
  l.width = 11;
  l.height = 9;
  return l;
}

TEST(PngDecoder, EveryColourTypeBecomesExactRgbOrRgba) {
  const struct {
    const char* name;
    PngLayout layout;
    int depth;
  } cases[] = {
      {"grey 1-bit", pngLayout(PNG_COLOR_TYPE_GRAY, 1), 3},
      {"grey 2-bit", pngLayout(PNG_COLOR_TYPE_GRAY, 2), 3},
      {"grey 4-bit", pngLayout(PNG_COLOR_TYPE_GRAY, 4), 3},
      {"grey 8-bit", pngLayout(PNG_COLOR_TYPE_GRAY, 8), 3},
      {"grey 16-bit", pngLayout(PNG_COLOR_TYPE_GRAY, 16), 3},
      {"grey with alpha 8-bit", pngLayout(PNG_COLOR_TYPE_GRAY_ALPHA, 8), 4},
      {"grey with alpha 16-bit", pngLayout(PNG_COLOR_TYPE_GRAY_ALPHA, 16), 4},
      {"RGB 8-bit", pngLayout(PNG_COLOR_TYPE_RGB, 8), 3},
      {"RGB 16-bit", pngLayout(PNG_COLOR_TYPE_RGB, 16), 3},
      {"RGBA 8-bit", pngLayout(PNG_COLOR_TYPE_RGB_ALPHA, 8), 4},
      {"RGBA 16-bit", pngLayout(PNG_COLOR_TYPE_RGB_ALPHA, 16), 4},
      {"palette 1-bit", pngLayout(PNG_COLOR_TYPE_PALETTE, 1, 2), 3},
      {"palette 4-bit", pngLayout(PNG_COLOR_TYPE_PALETTE, 4, 12), 3},
      {"palette 8-bit", pngLayout(PNG_COLOR_TYPE_PALETTE, 8, 7), 3},
      {"palette 2-bit with tRNS for some entries",
       withPaletteAlpha(pngLayout(PNG_COLOR_TYPE_PALETTE, 2, 4), {0, 128}), 4},
      {"palette 8-bit with tRNS for every entry",
       withPaletteAlpha(pngLayout(PNG_COLOR_TYPE_PALETTE, 8, 7), {9, 0, 255, 40, 80, 120, 160}), 4},
      {"grey 2-bit with tRNS", withTransparentColour(pngLayout(PNG_COLOR_TYPE_GRAY, 2)), 4},
      {"grey 8-bit with tRNS", withTransparentColour(pngLayout(PNG_COLOR_TYPE_GRAY, 8)), 4},
      {"grey 16-bit with tRNS", withTransparentColour(pngLayout(PNG_COLOR_TYPE_GRAY, 16)), 4},
      {"RGB 8-bit with tRNS", withTransparentColour(pngLayout(PNG_COLOR_TYPE_RGB, 8)), 4},
      {"RGB 16-bit with tRNS", withTransparentColour(pngLayout(PNG_COLOR_TYPE_RGB, 16)), 4},
      {"interlaced RGB 8-bit", interlaced(pngLayout(PNG_COLOR_TYPE_RGB, 8)), 3},
      {"interlaced grey 1-bit", interlaced(pngLayout(PNG_COLOR_TYPE_GRAY, 1)), 3},
      {"interlaced RGBA 16-bit", interlaced(pngLayout(PNG_COLOR_TYPE_RGB_ALPHA, 16)), 4},
      {"interlaced palette 4-bit with tRNS",
       interlaced(withPaletteAlpha(pngLayout(PNG_COLOR_TYPE_PALETTE, 4, 16), {0, 50, 100})), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> samples = samplesOf(c.layout);
    DecodeReport report;
    const Decoded d =
        summary(decodeGuarded(picturePng, pngFile(c.layout, samples), UINT64_MAX, &report));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.layout.width);
    EXPECT_EQ(d.height, c.layout.height);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.pixels, pixelsOfPng(c.layout, samples));
    EXPECT_FALSE(report.damaged);
    EXPECT_EQ(report.width, uint32_t(c.layout.width));
    EXPECT_EQ(report.height, uint32_t(c.layout.height));
  }
}

// Where each chunk of a type starts (at its length field).
std::vector<size_t> chunksOf(const Bytes& file, const char* type) {
  std::vector<size_t> found;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 |
                          size_t(file[at + 2]) << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) found.push_back(at);
    at += 12 + length;
  }
  return found;
}

Bytes withChunkBefore(const Bytes& file, const char* before, const Bytes& chunk) {
  Bytes out = file;
  const std::ptrdiff_t at = std::ptrdiff_t(chunksOf(file, before).front());
  out.insert(out.begin() + at, chunk.begin(), chunk.end());
  return out;
}

// 64 × 64 RGB noise (samples 1 … 255, so a black row is one that never decoded), its rows
// stored as they are in IDAT chunks of 1 KB: row r's bytes are at about 7 + 193·r of the
// zlib data, after the stream's and the first stored block's headers (the headers of later
// blocks move them by less than a row, so the bounds below leave a row either way).
struct StoredPng {
  PngLayout layout;
  std::vector<uint16_t> samples;
  Bytes file;
  Bytes pixels;
  static constexpr size_t rowBytes = 64 * 3;
  static constexpr size_t chunkBytes = 1024;

  explicit StoredPng(bool interlace = false) {
    layout.width = layout.height = 64;
    layout.interlaced = interlace;
    layout.compression = 0;
    layout.chunkBytes = chunkBytes;
    uint32_t seed = 5;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
      seed = seed * 1664525u + 1013904223u;
      samples.push_back(uint16_t(1 + (seed >> 24) % 255));
    }
    file = pngFile(layout, samples);
    pixels = pixelsOfPng(layout, samples);
  }

  // The rows whose bytes all lie in the first `bytes` bytes of the zlib data.
  static int rowsWithin(size_t bytes) { return bytes < 7 ? 0 : int((bytes - 7) / (rowBytes + 1)); }
  // Where the zlib data of IDAT chunk k starts in the file.
  size_t chunkData(size_t k) const { return chunksOf(file, "IDAT").at(k) + 8; }
};

// The rows a damaged PNG kept: the first ones exact, the last ones black.
TEST(PngDecoder, DamagedDataKeepsTheRowsThatDecoded) {
  const StoredPng png;
  ASSERT_GT(chunksOf(png.file, "IDAT").size(), 10u);
  Bytes flipped = png.file;
  flipped[png.chunkData(6) + 100] ^= 0x40;
  const Bytes noEnd(png.file.begin(), png.file.end() - 12);
  const size_t cut = png.chunkData(5) + 600;
  Bytes badAncillaryCrc = pngChunk("tEXt", {'K', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'});
  badAncillaryCrc.back() ^= 1;
  Bytes profile{'b', 'a', 'd', 0, 0};
  const Bytes notAProfile(300, 0x5A);
  uLongf packedSize = compressBound(uLong(notAProfile.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, notAProfile.data(), uLong(notAProfile.size()));
  packed.resize(packedSize);
  append(profile, packed);
  // The last IDAT chunk with bytes after the end of the zlib stream.
  const size_t lastData = chunksOf(png.file, "IDAT").back();
  Bytes extended(png.file.begin() + std::ptrdiff_t(lastData + 8), png.file.end() - 16);
  append(extended, Bytes(50, 0x33));
  Bytes extraData(png.file.begin(), png.file.begin() + std::ptrdiff_t(lastData));
  append(extraData, pngChunk("IDAT", extended));
  append(extraData, pngChunk("IEND", {}));
  const struct {
    const char* name;
    Bytes file;
    bool damaged;
    int exactRows;  // at least this many rows from the top are exact
    int blackFrom;  // every row from this one on is black
    std::vector<std::string> warnings = {};
  } cases[] = {
      {"the whole file", png.file, false, 64, 64},
      {"cut inside an IDAT chunk", Bytes(png.file.begin(), png.file.begin() + std::ptrdiff_t(cut)),
       true, StoredPng::rowsWithin(5 * StoredPng::chunkBytes) - 1,
       StoredPng::rowsWithin(5 * StoredPng::chunkBytes + 600) + 2},
      {"a flipped byte in an IDAT chunk fails its CRC", flipped, true,
       StoredPng::rowsWithin(6 * StoredPng::chunkBytes) - 1,
       StoredPng::rowsWithin(7 * StoredPng::chunkBytes) + 2},
      {"no IEND", noEnd, true, 64, 64},
      {"an ancillary chunk with a wrong CRC before the image data",
       withChunkBefore(png.file, "IDAT", badAncillaryCrc),
       false,
       64,
       64,
       {"tEXt chunk: CRC error"}},
      {"an iCCP profile that is no profile",
       withChunkBefore(png.file, "IDAT", pngChunk("iCCP", profile)),
       false,
       64,
       64,
       {"iCCP chunk: too short"}},
      // Every pixel decoded: the chunk is left out as it is before the data.
      {"an ancillary chunk with a wrong CRC after the image data",
       withChunkBefore(png.file, "IEND", badAncillaryCrc),
       false,
       64,
       64,
       {"tEXt chunk: CRC error"}},
      {"data after the end of the zlib stream", extraData, true, 64, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeReport report;
    PictureGuard picture(decodeGuarded(picturePng, c.file, UINT64_MAX, &report));
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_EQ(report.damaged, c.damaged);
    EXPECT_EQ(report.warnings, c.warnings);
    ASSERT_EQ(picture.get()->w(), 64);
    ASSERT_EQ(picture.get()->h(), 64);
    ASSERT_EQ(picture.get()->d(), 3);
    const Bytes pixels = bytesOf(picture.get());
    const auto row = [](const Bytes& b, int y) {
      return Bytes(b.begin() + std::ptrdiff_t(y * StoredPng::rowBytes),
                   b.begin() + std::ptrdiff_t((y + 1) * StoredPng::rowBytes));
    };
    for (int y = 0; y < c.exactRows; ++y)
      EXPECT_EQ(row(pixels, y), row(png.pixels, y)) << "row " << y;
    for (int y = c.blackFrom; y < 64; ++y)
      EXPECT_EQ(row(pixels, y), Bytes(StoredPng::rowBytes, 0)) << "row " << y;
  }
}

// Adam7's last pass holds every odd row and half the data: a file cut before it keeps the
// pixels of the earlier passes, and its odd rows stay black.
TEST(PngDecoder, InterlacedPictureCutEarlyKeepsItsFirstPasses) {
  const StoredPng png(true);
  const Bytes cut(png.file.begin(), png.file.begin() + std::ptrdiff_t(png.file.size() * 4 / 10));
  DecodeReport report;
  const Decoded d = summary(decodeGuarded(picturePng, cut, UINT64_MAX, &report));
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(report.damaged);
  for (int x = 0; x < 64; x += 8)
    EXPECT_EQ(Bytes(&d.pixels[x * 3], &d.pixels[x * 3 + 3]),
              Bytes(&png.pixels[x * 3], &png.pixels[x * 3 + 3]));
  for (int y = 1; y < 64; y += 2)
    EXPECT_EQ(Bytes(&d.pixels[size_t(y) * 192], &d.pixels[size_t(y + 1) * 192]), Bytes(192, 0))
        << "row " << y;
}

TEST(PngDecoder, BrokenTruncatedAndOversizedFiles) {
  // Its IDAT holds a code zlib does not know: the picture exists, black where data failed.
  DecodeReport report;
  const Decoded d = decodeDataFile("broken.png", picturePng, report);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 16);
  EXPECT_EQ(d.height, 12);
  EXPECT_TRUE(report.damaged);

  // A correct header for 100000 × 100000 RGBA: more than any picture may hold.
  Bytes huge{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  append(huge, pngChunk("IHDR", {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0}));
  append(huge, pngChunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  append(huge, pngChunk("IEND", {}));
  report = DecodeReport{};
  EXPECT_EQ(decodeGuarded(picturePng, huge, UINT64_MAX, &report), nullptr);
  EXPECT_TRUE(report.tooLarge);
  EXPECT_EQ(report.width, 100000u);

  // Any cut file that still gives a picture lacks at least its end chunk.
  const Bytes file = encodePng(PNG_FORMAT_RGB, 8, 8, Bytes(192, 77));
  for (size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE(cut);
    report = DecodeReport{};
    Fl_RGB_Image* picture = decodeGuarded(
        picturePng, Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)), UINT64_MAX, &report);
    EXPECT_TRUE(!picture || report.damaged);
    expectNullOrSound(picture);
  }
}

// ---------------------------------------------------------------------------------------
// Small files that declare huge pictures: refused from their headers.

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

// ---------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------
// Sniffing and reading files.

using testfiles::TempFolder;

using Sniffing = TempFolder;

Bytes withSignature(const Bytes& signature, size_t size) {
  Bytes bytes = signature;
  bytes.resize(size, 0x20);
  return bytes;
}

TEST_F(Sniffing, TypeComesFromTheFirstBytesAlone) {
  const Bytes png = encodePng(PNG_FORMAT_RGB, 2, 2, Bytes(12, 9));
  const struct {
    const char* name;
    Bytes bytes;
    int type;
  } cases[] = {
      {"photo.jpg", png, picturePng},
      {"b.png", png, picturePng},
      {"a.txt", withSignature({'h', 'e', 'l', 'l', 'o'}, 100), pictureUnknown},
      {"first-byte.png", withSignature({'x', 'P', 'N', 'G'}, 33), picturePng},
      {"32-bytes.png", Bytes(png.begin(), png.begin() + 32), pictureUnknown},
      {"32-bytes.jpg", withSignature({0xFF, 0xD8, 0xFF}, 32), pictureUnknown},
      {"33-bytes.jpg", withSignature({0xFF, 0xD8, 0xFF}, 33), pictureJpeg},
      {"two-byte-jpeg.jpg", withSignature({0xFF, 0xD8, 0x00}, 100), pictureUnknown},
      {"bitmap.dat", withSignature({'B', 'M'}, 40), pictureBmp},
      {"empty.png", {}, pictureUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.bytes);
    unsigned char* buffer = nullptr;
    size_t length = 7;
    EXPECT_EQ(sniffImageFile(file.c_str(), buffer, length), c.type);
    const std::unique_ptr<unsigned char[]> owned(buffer);
    EXPECT_EQ(pictureTypeOf(c.bytes.data(), c.bytes.size()), c.type);  // the same bytes in memory
    if (c.type == pictureUnknown) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(length, 7u);
    } else {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(Bytes(buffer, buffer + length), c.bytes);
    }
  }
}

TEST_F(Sniffing, MissingNullAndFolderPathsAreNoPicture) {
  unsigned char* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(sniffImageFile(nullptr, buffer, length), pictureUnknown);
  EXPECT_EQ(sniffImageFile(path("missing.png").c_str(), buffer, length), pictureUnknown);
  EXPECT_EQ(sniffImageFile(dir.u8string().c_str(), buffer, length), pictureUnknown);
  EXPECT_EQ(buffer, nullptr);
}

// The window loads the first of several dropped files that gives a picture.
TEST_F(Sniffing, TextBesidePngYieldsThePng) {
  const std::string paths[] = {
      write("a.txt", withSignature({'t', 'e', 'x', 't'}, 64)),
      write("b.png", encodePng(PNG_FORMAT_RGB, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}))};
  Fl_RGB_Image* picture = nullptr;
  for (const std::string& p : paths) {
    const PictureFile file = readPictureFile(p.c_str());
    if (file.status != readOk) continue;
    picture = decodePicture(file.type, file.bytes.get(), file.length);
    if (picture) break;
  }
  const Decoded d = summary(picture);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

using ReadingFiles = TempFolder;

// On Linux an alarm ends the test program should a read block; Windows opens no FIFO.
PictureFile readWithin20Seconds(const std::string& path, uint64_t maxBytes) {
#ifndef _WIN32
  alarm(20);
#endif
  PictureFile file = readPictureFile(path.c_str(), maxBytes);
#ifndef _WIN32
  alarm(0);
#endif
  return file;
}

struct ReadCase {
  const char* name;
  std::string path;
  uint64_t maxBytes;
  ReadStatus status;
  uint64_t fileBytes;
};

// Each read either hands over the whole file or nothing, with the reason and the size.
// None of them may block: an alarm ends the test program if one does.
TEST_F(ReadingFiles, EachKindOfPathGetsItsStatus) {
  const Bytes png = encodePng(PNG_FORMAT_RGB, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string picture = write("a.png", png);
  fs::create_directory(dir / "folder.png");
  const uint64_t size = png.size();
  const uint64_t threeGigabytes = uint64_t(3) << 30;
  std::vector<ReadCase> cases = {
      {"a PNG", picture, UINT64_MAX, readOk, size},
      {"a PNG of exactly the limit", picture, size, readOk, size},
      {"a PNG one byte over the limit", picture, size - 1, readTooLarge, size},
      {"a Korean name", write("\uC0AC\uC9C4.png", png), UINT64_MAX, readOk, size},
      {"a name with accents and a space", write("Fot\u00F3 \u00F1.png", png), UINT64_MAX, readOk,
       size},
      {"a path of over 260 characters", write(deepName("long.png"), png), UINT64_MAX, readOk, size},
      {"a folder", path("folder.png"), UINT64_MAX, readNotRegular, 0},
      {"a missing file", path("missing.png"), UINT64_MAX, readNotFound, 0},
      {"a path through a file", picture + "/inside.png", UINT64_MAX, readNotFound, 0},
      {"an empty path", "", UINT64_MAX, readNotFound, 0},
      {"an empty file", write("empty.png", {}), UINT64_MAX, readNotPicture, 0},
      {"the first 32 bytes of a PNG", write("short.png", Bytes(png.begin(), png.begin() + 32)),
       UINT64_MAX, readNotPicture, 32},
      {"text", write("text.png", withSignature({'t', 'e', 'x', 't'}, 100)), UINT64_MAX,
       readNotPicture, 100},
      {"a 3 GB file", testfiles::sparseFile(path("huge.png"), threeGigabytes), UINT64_MAX,
       readTooLarge, threeGigabytes},
      {"a file one byte over 2 GB",
       testfiles::sparseFile(path("over.png"), uint64_t(INT32_MAX) + 1), UINT64_MAX, readTooLarge,
       uint64_t(INT32_MAX) + 1},
  };
#ifndef _WIN32  // Windows has no FIFOs and no /dev, and its symbolic links need a privilege
  ASSERT_EQ(symlink(picture.c_str(), path("link.png").c_str()), 0);
  ASSERT_EQ(symlink(path("gone.png").c_str(), path("dangling.png").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
  cases.insert(cases.end(),
               {
                   {"a link to a PNG", path("link.png"), UINT64_MAX, readOk, size},
                   {"a FIFO without a writer", path("fifo.png"), UINT64_MAX, readNotRegular, 0},
                   {"/dev/null", "/dev/null", UINT64_MAX, readNotRegular, 0},
                   {"/dev/zero", "/dev/zero", UINT64_MAX, readNotRegular, 0},
                   {"a dangling link", path("dangling.png"), UINT64_MAX, readNotFound, 0},
               });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureFile file = readWithin20Seconds(c.path, c.maxBytes);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(file.fileBytes, c.fileBytes);
    if (c.status == readOk) {
      EXPECT_EQ(file.type, picturePng);
      ASSERT_EQ(file.length, png.size());
      EXPECT_EQ(Bytes(file.bytes.get(), file.bytes.get() + file.length), png);
    } else {
      EXPECT_EQ(file.type, pictureUnknown);
      EXPECT_EQ(file.bytes, nullptr);
      EXPECT_EQ(file.length, 0u);
    }
  }
  EXPECT_EQ(readPictureFile(nullptr).status, readNotFound);
}

#ifndef _WIN32  // permission bits and another user
// Root reads everything, so as root the read is made by a child that has become nobody.
TEST_F(ReadingFiles, AFileThisUserMayNotReadIsNotAllowed) {
  const std::string file = write("secret.png", encodePng(PNG_FORMAT_RGB, 3, 1, Bytes(9, 1)));
  ASSERT_EQ(chmod(file.c_str(), 0200), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  if (geteuid() != 0) {
    const PictureFile refused = readPictureFile(file.c_str());
    EXPECT_EQ(refused.status, readNotAllowed);
    EXPECT_EQ(refused.bytes, nullptr);
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t nobody = 65534;
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    const PictureFile refused = readPictureFile(file.c_str());
    _exit(refused.status == readNotAllowed && !refused.bytes ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this root may not become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#else
// A file another program holds open without sharing cannot be read, which is not its absence.
TEST_F(ReadingFiles, AFileHeldWithoutSharingIsNotAllowed) {
  const std::string file = write("\uC0AC\uC9C4.png", encodePng(PNG_FORMAT_RGB, 3, 1, Bytes(9, 1)));
  const HANDLE held = CreateFileW(testfiles::pathOf(file).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const PictureFile refused = readPictureFile(file.c_str());
  CloseHandle(held);
  EXPECT_EQ(refused.status, readNotAllowed);
  EXPECT_EQ(refused.bytes, nullptr);
  EXPECT_EQ(readPictureFile(file.c_str()).status, readOk);
}
#endif

// The machine's memory as the system tells it, asked here without the platform layer.
uint64_t machineMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  return uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
#endif
}

// The variable is restored whatever the test finds.
class BudgetVariable : public testing::Test {
protected:
  void SetUp() override {
    const char* value = std::getenv("BRIVANE_MEMORY_MB");
    hadValue_ = value != nullptr;
    if (value) saved_ = value;
  }
  void TearDown() override { testfiles::setBudgetVariable(hadValue_ ? saved_.c_str() : nullptr); }

private:
  bool hadValue_ = false;
  std::string saved_;
};

TEST_F(BudgetVariable, AWholeNumberOfMebibytesOverridesHalfThePhysicalMemory) {
  const uint64_t half = machineMemory() / 2;
  testfiles::setBudgetVariable(nullptr);
  EXPECT_EQ(memoryBudgetBytes(), half);
  const uint64_t mib = uint64_t(1) << 20;
  const struct {
    const char* value;
    uint64_t bytes;
  } cases[] = {
      {"64", 64 * mib},
      {"1", mib},
      {"0256", 256 * mib},
      {"17592186044415", 17592186044415 * mib},  // the largest whose bytes fit 64 bits
      {"17592186044416", half},
      {"99999999999999999999999", half},
      {"", half},
      {"0", half},
      {"-64", half},
      {"+64", half},
      {" 64", half},
      {"64 ", half},
      {"64MB", half},
      {"6.4", half},
      {"0x40", half},
      {"sixty-four", half},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testfiles::setBudgetVariable(c.value);
    EXPECT_EQ(memoryBudgetBytes(), c.bytes);
  }
}

TEST(DecodePicture, UnknownTypeOrNullBufferGiveNothing) {
  const Bytes png = encodePng(PNG_FORMAT_RGB, 2, 2, Bytes(12, 9));
  EXPECT_EQ(decodePicture(pictureUnknown, png.data(), png.size()), nullptr);
  EXPECT_EQ(decodePicture(7, png.data(), png.size()), nullptr);
  EXPECT_EQ(decodePicture(picturePng, nullptr, png.size()), nullptr);
  EXPECT_EQ(decodePicture(pictureJpeg, png.data(), png.size()), nullptr);
}

// ---------------------------------------------------------------------------------------
// The PNG writer.

using PngWriter = TempFolder;

Fl_RGB_Image* patterned(int width, int height, int depth) {
  Fl_RGB_Image* picture = newPicture(unsigned(width), unsigned(height), unsigned(depth));
  unsigned char* p = mutablePixelsOf(picture);
  uint32_t seed = 99;
  for (size_t i = 0; i < size_t(width) * height * depth; ++i) {
    seed = seed * 1664525u + 1013904223u;
    p[i] = uint8_t(seed >> 24);
  }
  return picture;
}

uint32_t bigEndian(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a well-formed file in order.
std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = bigEndian(file, at);
    if (at + 12 + length > file.size()) break;
    const auto data = file.begin() + long(at) + 8;
    chunks.push_back(
        {std::string(file.begin() + long(at) + 4, data), Bytes(data, data + long(length))});
    at += 12 + length;
  }
  return chunks;
}

// The chunk types in order, a run of IDAT chunks as one.
std::vector<std::string> chunkOrder(const Bytes& file) {
  std::vector<std::string> order;
  for (const Chunk& chunk : chunksOf(file))
    if (order.empty() || chunk.type != "IDAT" || order.back() != "IDAT")
      order.push_back(chunk.type);
  return order;
}

// The data of each chunk of that type.
std::vector<Bytes> chunksOfType(const Bytes& file, const char* type) {
  std::vector<Bytes> found;
  for (Chunk& chunk : chunksOf(file))
    if (chunk.type == type) found.push_back(std::move(chunk.data));
  return found;
}

// The IDAT chunks' data joined: the one zlib stream of the rows.
Bytes idatStream(const Bytes& file) {
  Bytes out;
  for (const Chunk& chunk : chunksOf(file))
    if (chunk.type == "IDAT") append(out, chunk.data);
  return out;
}

#ifndef _WIN32  // ImageMagick is not beside the Windows build
using testfiles::commandOutput;
using testfiles::hasTool;

// Pixels as ImageMagick reads them back, or empty when it cannot.
Bytes magickPixels(const std::string& file, const char* format) {
  const std::string out =
      commandOutput(std::string("convert '") + file + "' -depth 8 " + format + ":- 2>/dev/null");
  return Bytes(out.begin(), out.end());
}

std::string magickDescription(const std::string& file) {
  return commandOutput("identify -format '%m %w %h %z %[channels]' '" + file + "' 2>/dev/null");
}
#endif

TEST_F(PngWriter, RgbAndRgbaRoundTripThroughThreeReaders) {
  for (int depth : {3, 4}) {
    SCOPED_TRACE(depth);
    PictureGuard source(patterned(7, 5, depth));
    const std::string file = path("out" + std::to_string(depth) + ".png");
    ASSERT_TRUE(writePng(source.get(), file.c_str(), nullptr));
    const Bytes expected = bytesOf(source.get());

    const Bytes bytes = read(file);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bigEndian(bytes, 12), 0x49484452u);  // IHDR first
    EXPECT_EQ(bigEndian(bytes, 16), 7u);
    EXPECT_EQ(bigEndian(bytes, 20), 5u);
    EXPECT_EQ(bytes[24], 8);                   // bit depth
    EXPECT_EQ(bytes[25], depth == 4 ? 6 : 2);  // colour type
    EXPECT_EQ(bytes[28], 0);                   // not interlaced
    // The zlib stream's level field reads 3 for levels 7 to 9 (6, the default, reads 2).
    const Bytes stream = idatStream(bytes);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[1] >> 6, 3);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    EXPECT_EQ(image.format,
              depth == 4 ? png_uint_32(PNG_FORMAT_RGBA) : png_uint_32(PNG_FORMAT_RGB));
    Bytes libpngPixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, libpngPixels.data(), 0, nullptr));
    EXPECT_EQ(libpngPixels, expected);

    Fl_PNG_Image toolkit(file.c_str());
    ASSERT_EQ(toolkit.d(), depth);
    EXPECT_EQ(Bytes(toolkit.array, toolkit.array + expected.size()), expected);

#ifndef _WIN32
    EXPECT_EQ(magickDescription(file), depth == 4 ? "PNG 7 5 8 srgba" : "PNG 7 5 8 srgb");
    EXPECT_EQ(magickPixels(file, depth == 4 ? "rgba" : "rgb"), expected);
#endif
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"out3.png", "out4.png"}));
}

// Every chunk's length and CRC in place and nothing after IEND: a stream that turned LF into
// CR LF, or stopped at a 0x1A, breaks both.
bool wellFormedPng(const Bytes& file) {
  if (file.size() < 8 ||
      !std::equal(file.begin(), file.begin() + 8, testfiles::pngSignature().begin()))
    return false;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = bigEndian(file, at);
    if (at + 12 + length > file.size()) return false;
    const uint32_t crc = uint32_t(crc32(0, file.data() + at + 4, uInt(4 + length)));
    if (bigEndian(file, at + 8 + length) != crc) return false;
    const bool end = bigEndian(file, at + 4) == 0x49454E44u;  // IEND
    at += 12 + length;
    if (end) return at == file.size();
  }
  return false;
}

// Rows per stripe as the writer cuts them: about 512 KB of filtered rows (a type byte each).
int stripeRows(int width, int depth) {
  return int(std::max<size_t>(1, 524288 / (size_t(width) * size_t(depth) + 1)));
}

// Reports count finished stripes: one before the first, at most about 50, never all of them.
TEST_F(PngWriter, ProgressStepsAndTexts) {
  const int width = 90000;  // a row of more than half a stripe: one row per stripe
  ASSERT_EQ(stripeRows(width, 3), 1);
  const testfiles::ProgressCase cases[] = {
      {1, 1, "Saving in progress ... ( 0.00 % )"},
      {2, 2, "Saving in progress ... ( 50.00 % )"},
      {30, 30, "Saving in progress ... ( 96.67 % )"},
      {50, 50, "Saving in progress ... ( 98.00 % )"},
      {51, 50, "Saving in progress ... ( 98.04 % )"},
      {120, 50, "Saving in progress ... ( 98.33 % )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    PictureGuard source(newPicture(unsigned(width), unsigned(c.steps), 3));
    std::vector<std::string> texts;
    std::atomic<int> inside{0};  // callers at once
    ASSERT_TRUE(writePng(source.get(), path("p.png").c_str(), [&](const char* text) {
      EXPECT_EQ(inside++, 0);
      texts.push_back(text);
      --inside;
    }));
    testfiles::expectProgressTexts(texts, c);
  }
}

// Gradients under noise, so that every filter wins somewhere and the stream compresses.
Fl_RGB_Image* noisyGradient(int width, int height, int depth) {
  Fl_RGB_Image* picture = newPicture(unsigned(width), unsigned(height), unsigned(depth));
  unsigned char* p = mutablePixelsOf(picture);
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < depth; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int base = c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : (x + y) % 256;
        *p++ = uint8_t(base + int(seed >> 29) - ((x / 64 + y / 64) % 3 == 0 ? 0 : 3));
      }
  return picture;
}

// The rows with their filter bytes, or empty when zlib finds the stream or its Adler-32 bad.
Bytes inflated(const Bytes& stream, size_t expected) {
  Bytes out(expected + 1);
  uLongf size = uLongf(out.size());
  if (uncompress(out.data(), &size, stream.data(), uLong(stream.size())) != Z_OK ||
      size != expected)
    return {};
  out.resize(size);
  return out;
}

// pngcheck's verdict where it is installed: true when it is not.
bool pngcheckFindsNoError(const std::string& file) {
#ifdef _WIN32
  (void)file;
  return true;
#else
  if (!hasTool("pngcheck")) return true;
  return std::system(("pngcheck -q '" + file + "' >/dev/null 2>&1").c_str()) == 0;
#endif
}

#ifndef _WIN32
// The source pixels as a PPM (RGB) or PAM (RGBA) file, for ImageMagick to compare against.
std::string netpbmFile(const Fl_RGB_Image* picture, const std::string& file) {
  const std::string size = std::to_string(picture->w()) + " " + std::to_string(picture->h());
  const std::string header = picture->d() == 3
                                 ? "P6\n" + size + "\n255\n"
                                 : "P7\nWIDTH " + std::to_string(picture->w()) + "\nHEIGHT " +
                                       std::to_string(picture->h()) +
                                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes bytes(header.begin(), header.end());
  append(bytes, bytesOf(picture));
  std::ofstream(testfiles::pathOf(file), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return file;
}

// Python's own reading of the file: the IDAT data joined and inflated, as "length crc32".
std::string pythonInflated(const std::string& python, const std::string& file) {
  static const char script[] =
      "import struct, sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "at, parts = 8, []\n"
      "while at < len(d):\n"
      "    n = struct.unpack('>I', d[at:at + 4])[0]\n"
      "    if d[at + 4:at + 8] == b'IDAT': parts.append(d[at + 8:at + 8 + n])\n"
      "    at += 12 + n\n"
      "r = zlib.decompress(b''.join(parts))\n"
      "print(len(r), zlib.crc32(r))\n";
  return commandOutput(python + " -c \"" + script + "\" '" + file + "' 2>&1");
}

// ImageMagick and Python read the file as libpng does, where they are installed; ImageMagick's
// policy refuses sides past 16K pixels.
void expectOtherReadersAgree(const Fl_RGB_Image* source, const std::string& file, const Bytes& rows,
                             const std::string& folder) {
  if (hasTool("identify") && std::max(source->w(), source->h()) <= 16384) {
    EXPECT_EQ(magickDescription(file), "PNG " + std::to_string(source->w()) + " " +
                                           std::to_string(source->h()) +
                                           (source->d() == 4 ? " 8 srgba" : " 8 srgb"));
    const std::string pixels =
        netpbmFile(source, folder + (source->d() == 4 ? "/source.pam" : "/source.ppm"));
    EXPECT_EQ(commandOutput("compare -metric AE '" + pixels + "' '" + file + "' null: 2>&1"), "0");
  }
  // The system's own Python where there is one: a version manager's shim takes seconds to start.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  if (hasTool(python.c_str())) {
    const uLong crc = crc32(crc32(0, nullptr, 0), rows.data(), uInt(rows.size()));
    EXPECT_EQ(pythonInflated(python, file),
              std::to_string(rows.size()) + " " + std::to_string(crc) + "\n");
  }
}
#endif

// Exactly one sRGB chunk, perceptual, and the eXIf chunk holding exif when it is not empty,
// both between IHDR and the first IDAT.
void expectColourAndCameraChunks(const Bytes& file, const Bytes& exif) {
  std::vector<std::string> order = {"IHDR", "sRGB", "eXIf", "IDAT", "IEND"};
  if (exif.empty()) order.erase(order.begin() + 2);
  EXPECT_EQ(chunkOrder(file), order);
  EXPECT_EQ(chunksOfType(file, "sRGB"), std::vector<Bytes>{Bytes{0}});
  EXPECT_EQ(chunksOfType(file, "eXIf"),
            exif.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{exif});
}

// Sizes at and around the stripes' edges, single rows and columns, a 24-megapixel photo: the
// file decodes to the exact pixels and its bytes are the same at any number of threads, with
// camera data or without.
TEST_F(PngWriter, StripedFilesDecodeExactlyAtEveryThreadCount) {
  const int column = stripeRows(1, 3);  // rows per stripe of a one-pixel-wide RGB picture
  const int wide = 65535;               // RGBA: two rows per stripe; one more pixel makes it one
  ASSERT_EQ(stripeRows(wide, 4), 2);
  ASSERT_EQ(stripeRows(wide + 1, 4), 1);
  const int all = omp_get_max_threads();
  const std::vector<int> everyCount = {1, 2, 3, all};
  const struct {
    int width, height, depth;
    bool pngcheck, exif;
    std::vector<int> threads;
  } cases[] = {
      {1, 1, 3, true, false, everyCount},
      {1, 1, 4, false, true, everyCount},
      {1000, 1, 3, false, false, everyCount},
      {1, 1000, 4, false, false, everyCount},
      {33, 17, 3, true, true, everyCount},
      {33, 17, 4, true, false, everyCount},
      {1, column - 1, 3, false, false, everyCount},
      {1, column, 3, true, false, everyCount},
      {1, column + 1, 3, true, true, everyCount},
      {wide, 5, 4, true, false, everyCount},
      {wide + 1, 3, 4, false, false, everyCount},
      {2000, 1500, 3, true, true, everyCount},
      {700, 500, 4, false, false, everyCount},
      {6000, 4000, 3, true, true, {2, all}},  // every count again would only cost time
  };
  const Bytes camera = testfiles::cameraExif();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.depth));
    PictureGuard source(noisyGradient(c.width, c.height, c.depth));
    const Bytes exif = c.exif ? camera : Bytes();
    const std::string file = path("s.png");
    Bytes first;
    for (int threads : c.threads) {
      omp_set_num_threads(threads);
      ASSERT_TRUE(writePng(source.get(), file.c_str(), nullptr, testfiles::metadataOf(exif)));
      const Bytes bytes = read(file);
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first) << threads << " threads";
    }
    omp_set_num_threads(all);
    EXPECT_TRUE(wellFormedPng(first));
    expectColourAndCameraChunks(first, exif);
    const Bytes stream = idatStream(first);
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);
    const size_t rowBytes = size_t(c.width) * size_t(c.depth);
    const Bytes rows = inflated(stream, (rowBytes + 1) * size_t(c.height));
    ASSERT_FALSE(rows.empty());
    for (int y = 0; y < c.height; ++y)
      EXPECT_LE(rows[size_t(y) * (rowBytes + 1)], 4) << "row " << y;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, first.data(), first.size()));
    Bytes pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_TRUE(pixels == bytesOf(source.get()));
    if (c.pngcheck) {
      EXPECT_TRUE(pngcheckFindsNoError(file));
    }
#ifndef _WIN32
    expectOtherReadersAgree(source.get(), file, rows, dir.u8string());
#endif
  }
}

// The camera data goes in unchanged and readers find its tags there.
TEST_F(PngWriter, CameraDataIsKeptInAnExifChunk) {
  const Bytes camera = testfiles::cameraExif();
  const Bytes odd = {'I', 'I', 42, 0, 8, 0, 0, 0,
                     0,   0,   0,  0, 0, 0, 0};  // no entries, an odd length
  for (const Bytes& exif : {camera, odd}) {
    PictureGuard source(patterned(9, 4, 4));
    const std::string file = path("camera.png");
    ASSERT_TRUE(writePng(source.get(), file.c_str(), nullptr, testfiles::metadataOf(exif)));
    const Bytes bytes = read(file);
    EXPECT_TRUE(wellFormedPng(bytes));
    expectColourAndCameraChunks(bytes, exif);
    EXPECT_TRUE(pngcheckFindsNoError(file));
    const Decoded back = summary(decodePicture(picturePng, bytes.data(), bytes.size()));
    EXPECT_EQ(back.pixels, bytesOf(source.get()));
#ifndef _WIN32
    if (exif == camera) testfiles::expectCameraTagsRead(file);
#endif
  }
}

TEST_F(PngWriter, ReplacesAnExistingFileOnlyWhenComplete) {
  const std::string target = write("result.png", Bytes(50, 'o'));
  PictureGuard source(patterned(4, 4, 3));
  ASSERT_TRUE(writePng(source.get(), target.c_str(), nullptr));
  const Bytes written = read(target);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(entries(), std::vector<std::string>{"result.png"});
}

// Names the system takes only as UTF-16 or in their long form, each with a file there
// already: the PNG replaces it byte for byte, in binary, and reads back whole.
TEST_F(PngWriter, UnicodeAndLongNamesAreReplacedByteForByte) {
  PictureGuard source(patterned(16, 16, 3));  // random bytes: LF, CR and 0x1A among them
  const std::string deep = deepName("long.png");
  for (const std::string& name :
       {std::string("\uC0AC\uC9C4.png"), std::string("Fot\u00F3 \u00F1.png"), deep}) {
    SCOPED_TRACE(name);
    const std::string target = write(name, Bytes(50, 'o'));
    ASSERT_TRUE(writePng(source.get(), target.c_str(), nullptr));
    const Bytes bytes = read(target);
    EXPECT_TRUE(wellFormedPng(bytes));
    const PictureFile file = readPictureFile(target.c_str());
    ASSERT_EQ(file.status, readOk);
    EXPECT_EQ(Bytes(file.bytes.get(), file.bytes.get() + file.length), bytes);
    const Decoded back = summary(decodePicture(file.type, file.bytes.get(), file.length));
    EXPECT_EQ(back.pixels, bytesOf(source.get()));
  }
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"Fot\u00F3 \u00F1.png", deep.substr(0, deep.find('/')),
                                      "\uC0AC\uC9C4.png"}));
}

TEST_F(PngWriter, RefusedPicturesWriteNothing) {
  PictureGuard grey(newPicture(4, 4, 1));
  PictureGuard greyAlpha(newPicture(4, 4, 2));
  PictureGuard good(patterned(4, 4, 3));
  Fl_RGB_Image empty(static_cast<const unsigned char*>(nullptr), 0, 0, 3);
  const std::string target = path("x.png");
  EXPECT_FALSE(writePng(nullptr, target.c_str(), nullptr));
  EXPECT_FALSE(writePng(good.get(), nullptr, nullptr));
  EXPECT_FALSE(writePng(good.get(), "", nullptr));
  EXPECT_FALSE(writePng(grey.get(), target.c_str(), nullptr));
  EXPECT_FALSE(writePng(greyAlpha.get(), target.c_str(), nullptr));
  EXPECT_FALSE(writePng(&empty, target.c_str(), nullptr));
  EXPECT_TRUE(entries().empty());
}

TEST_F(PngWriter, UnwritablePlacesFailAndLeaveNoPartialFile) {
  PictureGuard source(patterned(4, 4, 4));
  std::string reason;
  EXPECT_FALSE(writePng(source.get(), path("missing/out.png").c_str(), nullptr, {}, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  fs::create_directory(dir / "taken");
  write("taken/keep.txt", {'k'});
  EXPECT_FALSE(writePng(source.get(), path("taken").c_str(), nullptr, {}, &reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_EQ(read(path("taken/keep.txt")), Bytes{'k'});
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

#ifndef _WIN32  // Windows has no fork and no file size limit
TEST_F(PngWriter, FullDiskKeepsTheOldFile) {
  const Bytes old(100, 'o');
  const std::string target = write("result.png", old);
  PictureGuard source(patterned(200, 200, 3));  // noise: far more than the limit compressed
  EXPECT_FALSE(testfiles::succeedsUnderFileLimit(
      [&] {
        std::string reason;
        return writePng(source.get(), target.c_str(), nullptr, {}, &reason) ||
               reason != "File too large";
      },
      4096))
      << "the write reported success, or not the failed write's reason";
  EXPECT_EQ(read(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"result.png"});
}
#endif

}  // namespace
