// PNG from memory through libpng: every colour type and bit depth to exact RGB or RGBA, and
// damaged, cut or oversized files keeping the rows that decoded.
#include "tests/codecs/codecs_fixtures.h"

#include <cstring>
#include <vector>

// Under AddressSanitizer every new block is filled (with 0xBE) whatever its size, so rows a
// decoder never wrote cannot pass for black ones.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=2147483647"; }

namespace {

using namespace codecsfixtures;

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

}  // namespace
