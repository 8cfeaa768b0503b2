// BMP variants decoded to the pixels the format defines, and truncated or malformed
// bitmaps refused or kept inside their buffer.
#include "tests/codecs/codecs_fixtures.h"

#include <cstdint>
#include <vector>

namespace {

using namespace codecsfixtures;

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

// Pixels as palette entries of stepColour, row after row.
Bytes stepPixels(const std::vector<unsigned>& indices) {
  Bytes out;
  for (unsigned i : indices) append(out, rgb(stepColour(i)));
  return out;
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

}  // namespace

std::vector<codecsfixtures::BmpCase> codecsfixtures::bmpCases() {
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

namespace {

using namespace codecsfixtures;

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

}  // namespace
