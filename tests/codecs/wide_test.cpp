// The high-range readers: 16-bit PNGs, TIFFs of every layout and Radiance files decoded to
// their exact samples, or refused or bounded when damaged.
#include "codecs/colour_profile.h"
#include "codecs/exif.h"
#include "codecs/picture_file.h"
#include "codecs/wide_samples.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "tests/codecs_test_files.h"
#include "tests/picture_fixtures.h"
#include "tests/wide_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using testfiles::Bytes;
using widefixtures::TiffLayout;

// What decodePicture gives for a file, asked for the wide samples or not.
struct Wide {
  PictureGuard picture;
  FloatImagePtr samples;
  DecodeReport report;
};

Wide decodeWide(const Bytes& file, bool takeSamples = true, uint64_t maxPixels = UINT64_MAX) {
  Wide w;
  const int type = pictureTypeOf(file.data(), file.size());
  w.picture.reset(decodePicture(type, file.data(), file.size(), maxPixels, &w.report,
                                takeSamples ? &w.samples : nullptr));
  return w;
}

std::vector<float> samplesOf(const FloatImage* image) {
  if (!image) return {};
  return std::vector<float>(image->pixels.get(), image->pixels.get() + image->sampleCount());
}

// The stored samples as the picture's channels: grey repeated, alpha last.
template <class T>
std::vector<T> asChannels(const TiffLayout& l, const std::vector<T>& stored) {
  std::vector<T> out;
  const int n = l.samples();
  for (size_t p = 0; p < stored.size(); p += size_t(n)) {
    for (int c = 0; c < 3; ++c) out.push_back(stored[p + size_t(l.colours == 1 ? 0 : c)]);
    if (l.alpha) out.push_back(stored[p + size_t(l.colours)]);
  }
  return out;
}

double encoded(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

bool sameRendering(const Fl_RGB_Image* picture, const FloatImage* samples) {
  Fl_RGB_Image* rendering = toPicture(samples);
  const bool same = samePixels(picture, rendering);
  releaseImage(rendering);
  return same;
}

Bytes pngOfBytes(const TiffLayout& l, const std::vector<uint8_t>& stored) {
  static const png_uint_32 formats[5] = {0, PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                         PNG_FORMAT_RGBA};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = l.width;
  image.height = l.height;
  image.format = formats[l.samples()];
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, stored.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, stored.data(), 0, nullptr);
  out.resize(size);
  return out;
}

struct LayoutCase {
  std::string name;
  TiffLayout layout;
};

const char* compressionName(uint16_t c) {
  switch (c) {
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
      return "Deflate";
    case COMPRESSION_PACKBITS:
      return "PackBits";
    case COMPRESSION_JPEG:
      return "JPEG";
    default:
      return "none";
  }
}

// Every bit depth × grey or RGB × alpha or not × strips or tiles × compression (JPEG for
// 8 bits, the only depth libtiff's JPEG takes), and the rarer forms beside them.
std::vector<LayoutCase> layoutCases() {
  std::vector<LayoutCase> cases;
  for (int bits : {8, 16, 32})
    for (int colours : {1, 3})
      for (bool alpha : {false, true})
        for (bool tiled : {false, true})
          for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                       COMPRESSION_PACKBITS, COMPRESSION_JPEG}) {
            if (compression == COMPRESSION_JPEG && bits != 8) continue;
            TiffLayout l;
            l.bits = bits;
            l.colours = colours;
            l.alpha = alpha;
            l.tiled = tiled;
            l.compression = compression;
            if (compression == COMPRESSION_JPEG) l.rowsPerStrip = 8;  // JPEG's blocks
            cases.push_back({std::to_string(bits) + "-bit " + (colours == 1 ? "grey" : "RGB") +
                                 (alpha ? "+alpha " : " ") + (tiled ? "tiles " : "strips ") +
                                 compressionName(compression),
                             l});
          }
  auto variant = [&](const char* name, auto change) {
    TiffLayout l;
    change(l);
    cases.push_back({name, l});
  };
  variant("16-bit RGBA planes apart",
          [](TiffLayout& l) { l.bits = 16, l.alpha = l.separate = true; });
  variant("8-bit RGB planes apart in tiles", [](TiffLayout& l) { l.separate = l.tiled = true; });
  variant("16-bit RGB big-endian LZW",
          [](TiffLayout& l) { l.bits = 16, l.bigEndian = true, l.compression = COMPRESSION_LZW; });
  variant("32-bit grey big-endian",
          [](TiffLayout& l) { l.bits = 32, l.colours = 1, l.bigEndian = true; });
  variant("16-bit RGB Deflate with differences", [](TiffLayout& l) {
    l.bits = 16, l.compression = COMPRESSION_ADOBE_DEFLATE, l.predictor = PREDICTOR_HORIZONTAL;
  });
  variant("32-bit RGB LZW with float differences", [](TiffLayout& l) {
    l.bits = 32, l.compression = COMPRESSION_LZW, l.predictor = PREDICTOR_FLOATINGPOINT;
  });
  variant("8-bit RGB one strip", [](TiffLayout& l) { l.rowsPerStrip = l.height; });
  variant("8-bit RGB JPEG as YCbCr", [](TiffLayout& l) {
    l.compression = COMPRESSION_JPEG, l.ycbcr = true, l.rowsPerStrip = 16;
  });
  return cases;
}

TEST(TiffDecoder, EveryLayoutDecodesToItsSamples) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    const TiffLayout& l = c.layout;
    // Floats go up to 3, linear light beyond white that must stay.
    const std::vector<double> values = widefixtures::gradient(l, l.bits == 32 ? 3.0 : 1.0);
    const std::vector<uint8_t> bytes = widefixtures::asBytes(values);
    const std::vector<uint16_t> words = widefixtures::asWords(values);
    const std::vector<float> floats = widefixtures::asFloats(values);
    const void* stored = l.bits == 8    ? static_cast<const void*>(bytes.data())
                         : l.bits == 16 ? static_cast<const void*>(words.data())
                                        : static_cast<const void*>(floats.data());
    const Bytes file = widefixtures::tiffFile(l, stored);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(pictureTypeOf(file.data(), file.size()), pictureTiff);
    const Wide w = decodeWide(file);
    ASSERT_NE(w.picture, nullptr);
    EXPECT_FALSE(w.report.damaged);
    EXPECT_EQ(w.report.width, l.width);
    EXPECT_EQ(w.report.height, l.height);
    EXPECT_EQ(w.picture->w(), int(l.width));
    EXPECT_EQ(w.picture->h(), int(l.height));
    EXPECT_EQ(w.picture->d(), l.alpha ? 4 : 3);
    if (l.bits == 8) {
      EXPECT_EQ(w.samples, nullptr);
      const Bytes expected = asChannels(l, Bytes(bytes.begin(), bytes.end()));
      const Bytes got = bytesOf(w.picture.get());
      if (l.compression != COMPRESSION_JPEG) {
        EXPECT_EQ(got, expected);
        // The PNG of the same pixels gives the very same picture.
        const Wide png = decodeWide(pngOfBytes(l, bytes));
        EXPECT_TRUE(samePixels(png.picture.get(), w.picture.get()));
        continue;
      }
      ASSERT_EQ(got.size(), expected.size());
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(got[i] - expected[i]));
      EXPECT_LE(worst, 12);
      continue;
    }
    ASSERT_NE(w.samples, nullptr);
    EXPECT_TRUE(sameRendering(w.picture.get(), w.samples.get()));
    const std::vector<float> got = samplesOf(w.samples.get());
    if (l.bits == 16) {
      std::vector<float> expected;
      for (uint16_t v : asChannels(l, words)) expected.push_back(float(v) * wordScale);
      EXPECT_EQ(got, expected);
    } else {
      const std::vector<float> linear = asChannels(l, floats);
      ASSERT_EQ(got.size(), linear.size());
      const size_t channels = l.alpha ? 4 : 3;
      float brightest = 0.0f;
      for (size_t i = 0; i < got.size(); ++i) {
        const double want = i % channels == 3 ? linear[i] : encoded(linear[i]);
        ASSERT_NEAR(got[i], want, 1e-6 * std::max(1.0, want)) << "sample " << i;
        brightest = std::max(brightest, got[i]);
      }
      EXPECT_GT(brightest, 1.5f);
    }
    // A caller that does not take the samples gets the same bytes.
    const Wide bytesOnly = decodeWide(file, false);
    EXPECT_TRUE(samePixels(bytesOnly.picture.get(), w.picture.get()));
  }
}

// The photo spread to 16 bits (its bytes × 257 plus a pattern in the low byte) through
// TIFF and PNG: both give exactly v / 65535, and their 8-bit renderings agree.
TEST(WideDecoders, APhotoAt16BitsArrivesExactlyThroughTiffAndPng) {
  const Bytes jpeg = testfiles::readFile(testfiles::dataDir + "photo.jpg");
  PictureGuard photo(decodePicture(pictureJpeg, jpeg.data(), jpeg.size()));
  ASSERT_NE(photo, nullptr);
  TiffLayout l;
  l.width = uint32_t(photo->w());
  l.height = uint32_t(photo->h());
  l.bits = 16;
  l.compression = COMPRESSION_ADOBE_DEFLATE;
  std::vector<uint16_t> words;
  const Bytes bytes = bytesOf(photo.get());
  for (size_t i = 0; i < bytes.size(); ++i)
    words.push_back(uint16_t(bytes[i] * 257 + (i * 37) % 200));
  const Wide tiff = decodeWide(widefixtures::tiffFile(l, words.data()));
  const Wide png = decodeWide(widefixtures::png16(l.width, l.height, 3, words));
  ASSERT_NE(tiff.samples, nullptr);
  ASSERT_NE(png.samples, nullptr);
  std::vector<float> expected;
  for (uint16_t v : words) expected.push_back(float(v) * wordScale);
  EXPECT_EQ(samplesOf(tiff.samples.get()), expected);
  EXPECT_EQ(samplesOf(png.samples.get()), expected);
  EXPECT_TRUE(samePixels(tiff.picture.get(), png.picture.get()));
}

TEST(PngDecoder, SixteenBitSamplesAreKeptForACallerThatTakesThem) {
  for (int channels : {1, 2, 3, 4})
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, interlaced " << interlaced);
      TiffLayout l;  // for the sizes and the gradient alone
      l.colours = channels >= 3 ? 3 : 1;
      l.alpha = channels % 2 == 0;
      const std::vector<uint16_t> words = widefixtures::asWords(widefixtures::gradient(l));
      const Bytes file = widefixtures::png16(l.width, l.height, channels, words, interlaced);
      const Wide w = decodeWide(file);
      ASSERT_NE(w.samples, nullptr);
      std::vector<float> expected;
      for (uint16_t v : asChannels(l, words)) expected.push_back(float(v) * wordScale);
      EXPECT_EQ(samplesOf(w.samples.get()), expected);
      EXPECT_TRUE(sameRendering(w.picture.get(), w.samples.get()));
      // Without the samples, the high bytes as before.
      const Wide bytes = decodeWide(file, false);
      ASSERT_NE(bytes.picture, nullptr);
      Bytes high;
      for (uint16_t v : asChannels(l, words)) high.push_back(uint8_t(v >> 8));
      EXPECT_EQ(bytesOf(bytes.picture.get()), high);
      EXPECT_EQ(bytes.samples, nullptr);
    }
}

// A tRNS colour becomes alpha 0 where a pixel matches it, 1 elsewhere, at 16 bits too.
TEST(PngDecoder, SixteenBitTransparentColourBecomesAlpha) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const std::vector<uint16_t> words =
        channels == 1 ? std::vector<uint16_t>{0x1234, 0x0102}
                      : std::vector<uint16_t>{0x1234, 0x5678, 0x9ABC, 0x0102, 0x0304, 0x0506};
    const std::vector<uint16_t> first(words.begin(), words.begin() + channels);
    const Wide w = decodeWide(widefixtures::png16(2, 1, channels, words, false, first));
    ASSERT_NE(w.samples, nullptr);
    ASSERT_EQ(w.samples->channels, 4);
    const std::vector<float> got = samplesOf(w.samples.get());
    EXPECT_EQ(got[3], 0.0f);
    EXPECT_EQ(got[7], 1.0f);
    EXPECT_EQ(got[4], float(words[size_t(channels)]) * wordScale);
  }
}

TEST(PngDecoder, EightBitFilesGiveNoSamples) {
  TiffLayout l;
  const Wide w = decodeWide(pngOfBytes(l, widefixtures::asBytes(widefixtures::gradient(l))));
  ASSERT_NE(w.picture, nullptr);
  EXPECT_EQ(w.samples, nullptr);
}

TEST(PngDecoder, SixteenBitDataCutShortKeepsItsFirstRows) {
  TiffLayout l;
  l.width = 64;
  l.height = 64;
  std::vector<uint16_t> words(l.sampleCount());
  uint32_t seed = 3;
  for (uint16_t& v : words)
    v = uint16_t(1 + ((seed = seed * 1664525u + 1013904223u) >> 16) % 65535);
  const Bytes file = widefixtures::png16(l.width, l.height, 3, words);
  const Wide w = decodeWide(Bytes(file.begin(), file.begin() + file.size() * 2 / 3));
  ASSERT_NE(w.samples, nullptr);
  EXPECT_TRUE(w.report.damaged);
  const std::vector<float> got = samplesOf(w.samples.get());
  const size_t row = size_t(l.width) * 3;
  EXPECT_EQ(got[0], float(words[0]) * wordScale);
  EXPECT_EQ(got[10 * row + 5], float(words[10 * row + 5]) * wordScale);
  EXPECT_EQ(got.back(), 0.0f);
}

// The first page of a file of three, whatever the others hold.
TEST(TiffDecoder, AManyPageFileGivesItsFirstPage) {
  TiffLayout l;
  l.bits = 16;
  const std::vector<uint16_t> first = widefixtures::asWords(widefixtures::gradient(l));
  const std::vector<uint16_t> other(l.sampleCount(), 1234);
  const Bytes file = widefixtures::tiffFile(l, {first.data(), other.data(), other.data()});
  const Wide w = decodeWide(file);
  ASSERT_NE(w.samples, nullptr);
  std::vector<float> expected;
  for (uint16_t v : first) expected.push_back(float(v) * wordScale);
  EXPECT_EQ(samplesOf(w.samples.get()), expected);
}

// The orientation tag turns 8-bit pictures and wide samples alike.
TEST(TiffDecoder, TheOrientationTagTurnsThePicture) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    TiffLayout l;
    l.bits = bits;
    const std::vector<double> values = widefixtures::gradient(l);
    const std::vector<uint8_t> bytes = widefixtures::asBytes(values);
    const std::vector<uint16_t> words = widefixtures::asWords(values);
    const void* stored = bits == 8 ? static_cast<const void*>(bytes.data()) : words.data();
    const Wide upright = decodeWide(widefixtures::tiffFile(l, stored));
    l.orientation = ORIENTATION_RIGHTTOP;  // 6: the first row on the right
    const Wide turned = decodeWide(widefixtures::tiffFile(l, stored));
    ASSERT_NE(turned.picture, nullptr);
    EXPECT_EQ(turned.report.orientation, 6);
    PictureGuard expected(rotateClockwise(upright.picture.get()));
    EXPECT_TRUE(samePixels(turned.picture.get(), expected.get()));
    if (bits == 16) {
      ASSERT_NE(turned.samples, nullptr);
      EXPECT_EQ(turned.samples->width, int(l.height));
      const FloatImagePtr expectedSamples = rotateImageClockwise(upright.samples.get());
      EXPECT_EQ(samplesOf(turned.samples.get()), samplesOf(expectedSamples.get()));
    }
    // What outputs carry on stands upright.
    const std::vector<unsigned char>& exif = turned.report.metadata.exif;
    ASSERT_FALSE(exif.empty());
    EXPECT_EQ(exifOrientation(exif.data(), exif.size()), 1);
  }
}

// A 16-bit TIFF with a profile of another space comes out as the 8-bit PNG of the same
// pixels and profile does, within a level.
TEST(TiffDecoder, AnEmbeddedProfileConvertsTheWideSamples) {
  const Bytes profile = testfiles::readFile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  if (profile.empty()) GTEST_SKIP() << "colord-data is not installed";
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    TiffLayout l;
    l.alpha = alpha;
    const std::vector<double> values = widefixtures::gradient(l);
    const std::vector<uint8_t> bytes = widefixtures::asBytes(values);
    std::vector<uint16_t> words;
    for (uint8_t b : bytes) words.push_back(uint16_t(b * 257));
    l.bits = 16;
    l.profile = profile;
    const Wide w = decodeWide(widefixtures::tiffFile(l, words.data()));
    ASSERT_NE(w.samples, nullptr);
    EXPECT_TRUE(w.report.converted);
    PictureGuard converted(newPicture(l.width, l.height, unsigned(l.samples())));
    std::memcpy(mutablePixelsOf(converted.get()), bytes.data(), bytes.size());
    ASSERT_TRUE(convertToSrgb(converted.get(), profile.data(), profile.size()));
    const Bytes got = bytesOf(w.picture.get()), want = bytesOf(converted.get());
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LE(worst, 1);
    // Alpha passes through the conversion untouched.
    const std::vector<float> samples = samplesOf(w.samples.get());
    for (size_t i = 3; alpha && i < samples.size(); i += 4)
      ASSERT_EQ(samples[i], float(words[i]) * wordScale) << i;
  }
}

// Float samples above 1 in a profile's linear space keep their height through the
// conversion to linear sRGB and its encoding.
TEST(TiffDecoder, LinearLightAboveWhiteSurvivesAProfile) {
  const Bytes profile = testfiles::readFile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  if (profile.empty()) GTEST_SKIP() << "colord-data is not installed";
  TiffLayout l;
  l.bits = 32;
  l.profile = profile;
  const std::vector<float> floats = widefixtures::asFloats(widefixtures::gradient(l, 4.0));
  const Wide w = decodeWide(widefixtures::tiffFile(l, floats.data()));
  ASSERT_NE(w.samples, nullptr);
  EXPECT_TRUE(w.report.converted);
  float brightest = 0.0f;
  for (float v : samplesOf(w.samples.get())) brightest = std::max(brightest, v);
  EXPECT_GT(brightest, 1.5f);
}

// ---------------------------------------------------------------------------------------
// Damaged, cut and oversized TIFFs.

Bytes photoTiff(const TiffLayout& l) {
  const std::vector<double> values = widefixtures::gradient(l);
  if (l.bits == 8) return widefixtures::tiffFile(l, widefixtures::asBytes(values).data());
  return widefixtures::tiffFile(l, widefixtures::asWords(values).data());
}

// 64 × 64 8-bit RGB in strips of that many rows.
TiffLayout stripes(uint16_t compression, uint32_t rows) {
  TiffLayout l;
  l.width = 64;
  l.height = 64;
  l.rowsPerStrip = rows;
  l.compression = compression;
  return l;
}

// A file whose directory comes first, cut in its pixels: the strips before the cut whole,
// the one cut decoded as far as it goes (LZW, Deflate), the rest black.
TEST(TiffDecoder, DataCutShortKeepsWhatDecoded) {
  for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    SCOPED_TRACE(compressionName(compression));
    TiffLayout l = stripes(compression, 16);
    l.directoryFirst = true;
    const std::vector<uint8_t> bytes = widefixtures::asBytes(widefixtures::gradient(l));
    const Bytes whole = widefixtures::tiffFile(l, bytes.data());
    ASSERT_FALSE(whole.empty());
    const Wide full = decodeWide(whole);
    ASSERT_NE(full.picture, nullptr);
    EXPECT_FALSE(full.report.damaged);
    const Bytes cut(whole.begin(), whole.begin() + whole.size() * 5 / 8);
    const Wide w = decodeWide(cut);
    ASSERT_NE(w.picture, nullptr);
    EXPECT_TRUE(w.report.damaged);
    const Bytes got = bytesOf(w.picture.get());
    const Bytes fullBytes = bytesOf(full.picture.get());
    const size_t row = size_t(l.width) * 3;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16 * row, fullBytes.begin()));
    EXPECT_TRUE(
        std::all_of(got.end() - 16 * row, got.end(), [](unsigned char b) { return b == 0; }));
  }
}

// Strips whose data is garbage leave the ones before them whole.
TEST(TiffDecoder, DamagedStripsLeaveTheOthersWhole) {
  for (uint16_t compression :
       {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS}) {
    SCOPED_TRACE(compressionName(compression));
    const TiffLayout l = stripes(compression, 8);
    const std::vector<uint8_t> bytes = widefixtures::asBytes(widefixtures::gradient(l));
    Bytes file = widefixtures::tiffFile(l, bytes.data());
    // Damage the data of the last strips: their bytes lie just before the directory.
    const uint32_t directory = uint32_t(file[4]) | uint32_t(file[5]) << 8 |
                               uint32_t(file[6]) << 16 | uint32_t(file[7]) << 24;
    for (size_t i = directory / 2; i < directory; ++i) file[i] = uint8_t(i * 131);
    const Wide w = decodeWide(file);
    ASSERT_NE(w.picture, nullptr);
    const Bytes got = bytesOf(w.picture.get());
    const size_t row = size_t(l.width) * 3;
    // The first strip is whole.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8 * row, bytes.begin()));
    if (compression != COMPRESSION_NONE) {
      EXPECT_TRUE(w.report.damaged);
    }
  }
}

struct MalformedTiff {
  const char* name;
  Bytes file;
  bool tooLarge;
};

// A little-endian TIFF of one directory with the entries given (tag, type, count, value).
Bytes tiffOfEntries(const std::vector<std::array<uint32_t, 4>>& entries, size_t pad = 64) {
  Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(uint32_t(entries.size()));
  for (const auto& e : entries) {
    put16(e[0]), put16(e[1]), put32(e[2]);
    if (e[1] == 3)
      put16(e[3]), put16(0);
    else
      put32(e[3]);
  }
  put32(0);
  out.resize(out.size() + pad, 0x55);
  return out;
}

// A plain 16 × 16 8-bit grey TIFF's entries with some replaced or added (tag, type, count,
// value), so that each case shows what is wrong with it.
Bytes greyTiffWith(const std::vector<std::array<uint32_t, 4>>& changes) {
  std::vector<std::array<uint32_t, 4>> entries = {
      {256, 4, 1, 16},  {257, 4, 1, 16}, {258, 3, 1, 8},  {262, 3, 1, 1},
      {273, 4, 1, 200}, {278, 4, 1, 16}, {279, 4, 1, 256}};
  for (const auto& change : changes) {
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const auto& e) { return e[0] == change[0]; });
    if (same != entries.end())
      *same = change;
    else
      entries.push_back(change);
  }
  std::sort(entries.begin(), entries.end());
  return tiffOfEntries(entries);
}

TEST(TiffDecoder, MalformedFilesAreRefusedOrBounded) {
  const MalformedTiff cases[] = {
      {"huge declared size",
       greyTiffWith({{256, 4, 1, 1000000}, {257, 4, 1, 1000000}, {258, 3, 1, 16}}), true},
      {"no directory",
       Bytes{'I', 'I', 42, 0,  0xFF, 0xFF, 0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
             10,  11,  12, 13, 14,   15,   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
       false},
      {"zero width", greyTiffWith({{256, 4, 1, 0}}), false},
      {"tiles larger than any picture",
       greyTiffWith(
           {{322, 4, 1, 1u << 20}, {323, 4, 1, 1u << 20}, {324, 4, 1, 100}, {325, 4, 1, 10}}),
       false},
      {"strips beyond the end", greyTiffWith({{273, 4, 1, 1u << 30}}), false},
      {"4-bit palette", greyTiffWith({{258, 3, 1, 4}, {262, 3, 1, 3}}), false},
      {"12-bit grey", greyTiffWith({{258, 3, 1, 12}}), false},
      {"CMYK", greyTiffWith({{262, 3, 1, 5}, {277, 3, 1, 4}}), false},
      {"RGB with one sample", greyTiffWith({{262, 3, 1, 2}}), false},
  };
  for (const MalformedTiff& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(pictureTypeOf(c.file.data(), c.file.size()), pictureTiff);
    const Wide w = decodeWide(c.file, true, uint64_t(1) << 26);
    EXPECT_EQ(w.picture, nullptr);
    EXPECT_EQ(w.samples, nullptr);
    EXPECT_EQ(w.report.tooLarge, c.tooLarge);
  }
}

// A damaged header found by fuzzing: 16394 one-row strips of 50689 float samples a pixel, read
// for one grey channel, would be 40 GB of samples to decode out of a 634-byte file.
TEST(TiffDecoder, StripsFarLargerThanThePictureAreRefused) {
  const PictureFile file =
      readPictureFile((testfiles::dataDir + "many-samples-many-strips.tif").c_str());
  ASSERT_EQ(file.status, readOk);
  const Wide w = decodeWide(Bytes(file.bytes.get(), file.bytes.get() + file.length));
  EXPECT_EQ(w.picture, nullptr);
  EXPECT_EQ(w.samples, nullptr);
  EXPECT_TRUE(w.report.damaged);
  EXPECT_FALSE(w.report.tooLarge);
}

#ifndef _WIN32
// What the decoding wrote to the standard error, read back from a file put in its place.
template <class Work>
std::string standardErrorOf(const Work& work) {
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), 2);
  work();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(capture);
  std::string text;
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(char(c));
  std::fclose(capture);
  return text;
}

// libtiff's messages go to the report: a tag it does not know is a warning, data it cannot
// decode is damage, and neither reaches the standard error.
TEST(TiffDecoder, LibtiffMessagesGoToTheReport) {
  // Eight entries end at 110, where the 64 bytes of its 16 × 4 pixels lie.
  const Bytes unknownTag = greyTiffWith(
      {{65000, 4, 1, 7}, {257, 4, 1, 4}, {273, 4, 1, 110}, {278, 4, 1, 4}, {279, 4, 1, 64}});
  TiffLayout l;
  l.compression = COMPRESSION_LZW;
  Bytes lzw = photoTiff(l);
  for (size_t i = 20; i < 200; ++i) lzw[i] = uint8_t(i * 77);
  Wide tagged, broken;
  const std::string said = standardErrorOf([&] {
    tagged = decodeWide(unknownTag);
    broken = decodeWide(lzw);
  });
  EXPECT_EQ(said, "");
  ASSERT_NE(tagged.picture, nullptr);
  EXPECT_FALSE(tagged.report.damaged);
  ASSERT_EQ(tagged.report.warnings.size(), 1u);
  EXPECT_NE(tagged.report.warnings[0].find("65000"), std::string::npos)
      << tagged.report.warnings[0];
  EXPECT_TRUE(broken.report.damaged);
}
#endif

// The strips and tiles are shared out among threads: any number of them gives the same
// samples and the same report, for a whole file and for one damaged in places.
TEST(TiffDecoder, TheSamplesDoNotDependOnTheThreadCount) {
  TiffLayout l;
  l.width = 200;
  l.height = 150;
  l.bits = 16;
  l.tiled = true;
  l.compression = COMPRESSION_LZW;
  const Bytes whole = photoTiff(l);
  Bytes damaged = whole;
  for (size_t i = 400; i < damaged.size() / 2; i += 97) damaged[i] ^= 0x5A;
  const int before = omp_get_max_threads();
  for (const Bytes* file : {&whole, static_cast<const Bytes*>(&damaged)}) {
    std::vector<float> reference;
    bool referenceDamaged = false;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(testing::Message()
                   << (file == &whole ? "whole" : "damaged") << ", " << threads << " threads");
      omp_set_num_threads(threads);
      const Wide w = decodeWide(*file);
      ASSERT_NE(w.samples, nullptr);
      if (threads == 1) {
        reference = samplesOf(w.samples.get());
        referenceDamaged = w.report.damaged;
        EXPECT_EQ(referenceDamaged, file == &damaged);
        continue;
      }
      EXPECT_EQ(samplesOf(w.samples.get()), reference);
      EXPECT_EQ(w.report.damaged, referenceDamaged);
    }
  }
  omp_set_num_threads(before);
}

TEST(TiffDecoder, EveryCutOfAFileIsRefusedOrBounded) {
  TiffLayout l;
  l.bits = 16;
  l.compression = COMPRESSION_LZW;
  const Bytes file = photoTiff(l);
  for (size_t size = 33; size < file.size(); size += 7) {
    const Wide w = decodeWide(Bytes(file.begin(), file.begin() + size));
    if (!w.picture) continue;
    EXPECT_EQ(w.picture->w(), int(l.width));
    EXPECT_EQ(w.picture->h(), int(l.height));
  }
}

TEST(TiffDecoder, SeededMutationsNeverBreakOut) {
  std::mt19937 random(271828);
  for (int bits : {8, 16}) {
    TiffLayout l;
    l.bits = bits;
    l.tiled = bits == 16;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    const Bytes base = photoTiff(l);
    for (int m = 0; m < 400; ++m) {
      Bytes file = base;
      for (unsigned i = 0, n = 1 + random() % 4; i < n; ++i)
        file[random() % file.size()] = uint8_t(random());
      if (m % 3 == 0) file.resize(33 + random() % (file.size() - 33));
      SCOPED_TRACE(m);
      const Wide w = decodeWide(file, true, uint64_t(1) << 16);
      if (w.picture) {
        EXPECT_TRUE(w.picture->d() == 3 || w.picture->d() == 4);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Radiance RGBE.

Bytes radianceFile(const std::string& header, const std::string& resolution, const Bytes& data) {
  const std::string text = header + "\n" + resolution + "\n";
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Flat RGBE pixels: each (r, g, b, e).
Bytes flatPixels(const std::vector<std::array<uint8_t, 4>>& pixels) {
  Bytes out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

float rgbeValue(uint8_t m, uint8_t e) { return float((m + 0.5) * std::ldexp(1.0, e - 136)); }

TEST(RadianceDecoder, FlatPixelsBecomeLinearThenEncodedFloats) {
  const Bytes data = flatPixels({{128, 64, 32, 129}, {0, 0, 0, 0}, {200, 100, 50, 131}});
  const Wide w =
      decodeWide(radianceFile("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "-Y 1 +X 3", data));
  ASSERT_NE(w.samples, nullptr);
  EXPECT_FALSE(w.report.damaged);
  const std::vector<float> got = samplesOf(w.samples.get());
  const std::vector<float> linear = {
      rgbeValue(128, 129), rgbeValue(64, 129),  rgbeValue(32, 129), 0, 0, 0,
      rgbeValue(200, 131), rgbeValue(100, 131), rgbeValue(50, 131)};
  ASSERT_EQ(got.size(), linear.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], encoded(linear[i]), 1e-6) << i;
  EXPECT_GT(got[6], 2.0f);  // 200.5/256 × 8 = 6.3, well above white
}

TEST(RadianceDecoder, ExposureIsDividedOut) {
  const Bytes data = flatPixels({{128, 128, 128, 128}});
  const Wide plain = decodeWide(radianceFile("#?RGBE\n# from a test\n", "-Y 1 +X 1", data));
  const Wide exposed =
      decodeWide(radianceFile("#?RADIANCE\nEXPOSURE=2\nEXPOSURE=0.25\n", "-Y 1 +X 1", data));
  ASSERT_NE(plain.samples, nullptr);
  ASSERT_NE(exposed.samples, nullptr);
  EXPECT_NEAR(exposed.samples->pixels[0], encoded(rgbeValue(128, 128) * 2.0), 1e-6);
  EXPECT_NEAR(plain.samples->pixels[0], encoded(rgbeValue(128, 128)), 1e-6);
  // An exposure that is no factor is left out, and said so.
  const Wide zero =
      decodeWide(radianceFile("#?RADIANCE\nEXPOSURE=0\nEXPOSURE=x\n", "-Y 1 +X 1", data));
  ASSERT_NE(zero.samples, nullptr);
  EXPECT_NEAR(zero.samples->pixels[0], encoded(rgbeValue(128, 128)), 1e-6);
  EXPECT_EQ(zero.report.warnings.size(), 2u);
}

// The run-length form: a run of 10 then 6 literals in each channel.
Bytes runLine(uint8_t base) {
  Bytes out{2, 2, 0, 16};
  for (int c = 0; c < 4; ++c) {
    out.insert(out.end(), {uint8_t(128 + 10), uint8_t(c == 3 ? 128 : base + c)});
    out.push_back(6);
    for (int k = 0; k < 6; ++k) out.push_back(uint8_t(c == 3 ? 129 : base + c + k));
  }
  return out;
}

TEST(RadianceDecoder, RunLengthScanlinesAndTheirDamage) {
  Bytes data;
  for (int y = 0; y < 4; ++y) {
    const Bytes line = runLine(uint8_t(40 * y + 10));
    data.insert(data.end(), line.begin(), line.end());
  }
  const Wide w = decodeWide(radianceFile("#?RADIANCE\n", "-Y 4 +X 16", data));
  ASSERT_NE(w.samples, nullptr);
  EXPECT_FALSE(w.report.damaged);
  const std::vector<float> got = samplesOf(w.samples.get());
  EXPECT_NEAR(got[0], encoded(rgbeValue(10, 128)), 1e-6);
  EXPECT_NEAR(got[(16 * 1 + 12) * 3 + 2], encoded(rgbeValue(50 + 2 + 2, 129)), 1e-6);

  // Cut in the third line: two lines kept, the rest black.
  const Wide cut = decodeWide(radianceFile(
      "#?RADIANCE\n", "-Y 4 +X 16", Bytes(data.begin(), data.begin() + data.size() / 2 + 5)));
  ASSERT_NE(cut.samples, nullptr);
  EXPECT_TRUE(cut.report.damaged);
  const std::vector<float> kept = samplesOf(cut.samples.get());
  EXPECT_EQ(std::vector<float>(kept.begin(), kept.begin() + 96),
            std::vector<float>(got.begin(), got.begin() + 96));
  EXPECT_EQ(kept.back(), 0.0f);

  // A run longer than the line.
  Bytes overlong = data;
  overlong[4] = 128 + 100;
  const Wide broken = decodeWide(radianceFile("#?RADIANCE\n", "-Y 4 +X 16", overlong));
  EXPECT_EQ(broken.picture, nullptr);
  EXPECT_TRUE(broken.report.damaged);
}

// The eight resolution lines stand the picture as EXIF's eight orientations would.
TEST(RadianceDecoder, ResolutionLinesTurnThePicture) {
  const Bytes data = flatPixels({{10, 10, 10, 128},
                                 {20, 20, 20, 128},
                                 {30, 30, 30, 128},
                                 {40, 40, 40, 128},
                                 {50, 50, 50, 128},
                                 {60, 60, 60, 128}});
  const struct {
    const char* line;
    int orientation;
    int width;
  } cases[] = {{"-Y 2 +X 3", 1, 3}, {"-Y 2 -X 3", 2, 3}, {"+Y 2 -X 3", 3, 3}, {"+Y 2 +X 3", 4, 3},
               {"+X 2 -Y 3", 5, 2}, {"-X 2 -Y 3", 6, 2}, {"-X 2 +Y 3", 7, 2}, {"+X 2 +Y 3", 8, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Wide w = decodeWide(radianceFile("#?RADIANCE\n", c.line, data));
    ASSERT_NE(w.samples, nullptr);
    EXPECT_EQ(w.report.orientation, c.orientation);
    EXPECT_EQ(w.samples->width, c.width);
  }
  // "+X 2 -Y 3": the stored rows are the columns from the left, each from the top.
  const Wide columns = decodeWide(radianceFile("#?RADIANCE\n", "+X 2 -Y 3", data));
  ASSERT_NE(columns.samples, nullptr);
  EXPECT_NEAR(columns.samples->pixels[3], encoded(rgbeValue(40, 128)), 1e-6);  // (1, 0)
  EXPECT_NEAR(columns.samples->pixels[6], encoded(rgbeValue(20, 128)), 1e-6);  // (0, 1)
}

TEST(RadianceDecoder, MalformedHeadersAreRefused) {
  const Bytes pixel = flatPixels({{1, 2, 3, 128}});
  const struct {
    const char* name;
    Bytes file;
    bool tooLarge;
  } cases[] = {
      {"XYZE", radianceFile("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n", "-Y 1 +X 1", pixel), false},
      {"no blank line", Bytes{'#', '?', 'R', 'G', 'B', 'E', '\n', 'A', '=', 'B'}, false},
      {"bad resolution", radianceFile("#?RADIANCE\n", "-Y 1 +Y 1", pixel), false},
      {"zero width", radianceFile("#?RADIANCE\n", "-Y 1 +X 0", pixel), false},
      {"huge", radianceFile("#?RADIANCE\n", "-Y 4000000000 +X 4000000000", pixel), true},
      {"nothing after the header", radianceFile("#?RADIANCE\n", "-Y 1 +X 1", {}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Wide w = decodeWide(c.file, true, uint64_t(1) << 26);
    EXPECT_EQ(w.picture, nullptr);
    EXPECT_EQ(w.report.tooLarge, c.tooLarge);
  }
}

#ifndef _WIN32  // ImageMagick and exiftool are not beside the Windows build
// ImageMagick writes linear light (-colorspace RGB) as run-length RGBE: the samples come
// back as the PNG's bytes, within RGBE's precision.
TEST(RadianceDecoder, AFileFromImageMagick) {
  if (!testfiles::hasTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string png = testing::TempDir() + "/brivane-wide-gradient.png";
  const std::string hdr = testing::TempDir() + "/brivane-wide-gradient.hdr";
  ASSERT_EQ(std::system(("convert -size 64x16 gradient:'#102030'-'#f0e0d0' " + png).c_str()), 0);
  ASSERT_EQ(std::system(("convert " + png + " -colorspace RGB " + hdr).c_str()), 0);
  const Bytes file = testfiles::readFile(hdr);
  ASSERT_EQ(pictureTypeOf(file.data(), file.size()), pictureRadiance);
  const Wide w = decodeWide(file);
  const Bytes pngBytes = testfiles::readFile(png);
  const Wide reference = decodeWide(pngBytes);
  ASSERT_NE(w.samples, nullptr);
  ASSERT_NE(reference.picture, nullptr);
  const Bytes want = bytesOf(reference.picture.get());
  const std::vector<float> got = samplesOf(w.samples.get());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i] * 255.0f, want[i], 1.5f) << i;
  std::remove(png.c_str());
  std::remove(hdr.c_str());
}

// The camera data exiftool writes into a TIFF comes out as an EXIF block of its own: the
// camera, the Exif directory's date, the orientation applied and set to 1, XMP and IPTC
// beside it, and none of the file's strips.
TEST(TiffDecoder, CameraDataXmpAndIptcAreKept) {
  if (!testfiles::hasTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  TiffLayout l;
  l.bits = 16;
  const std::vector<uint16_t> words = widefixtures::asWords(widefixtures::gradient(l));
  const Bytes plain = widefixtures::tiffFile(l, words.data());
  const std::string file = testing::TempDir() + "/brivane-wide-camera.tif";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make='Brivane Camera' -Model=W16 "
                         "-DateTimeOriginal='2026:12:24 18:30:00' -Orientation#=8 "
                         "-XMP:Title='Wide test' -IPTC:Keywords=gradient '" +
                         file + "'")
                            .c_str()),
            0);
  const Bytes tagged = testfiles::readFile(file);
  std::remove(file.c_str());
  const Wide w = decodeWide(tagged);
  ASSERT_NE(w.samples, nullptr);
  EXPECT_EQ(w.report.orientation, 8);
  EXPECT_EQ(w.samples->width, int(l.height));
  const EmbeddedData& kept = w.report.metadata;
  const std::string exif(kept.exif.begin(), kept.exif.end());
  EXPECT_NE(exif.find("Brivane Camera"), std::string::npos);
  EXPECT_NE(exif.find("2026:12:24 18:30:00"), std::string::npos);
  EXPECT_EQ(exifOrientation(kept.exif.data(), kept.exif.size()), 1);
  EXPECT_LT(kept.exif.size(), 1024u);
  const std::string xmp(kept.xmp.begin(), kept.xmp.end());
  EXPECT_NE(xmp.find("Wide test"), std::string::npos);
  const std::string iptc(kept.iptc.begin(), kept.iptc.end());
  EXPECT_NE(iptc.find("gradient"), std::string::npos);
}
#endif

TEST(WideSniffing, TiffAndRadianceByTheirFirstBytes) {
  auto padded = [](Bytes b) {
    b.resize(64, 0);
    return b;
  };
  EXPECT_EQ(pictureTypeOf(padded({'I', 'I', 42, 0}).data(), 64), pictureTiff);
  EXPECT_EQ(pictureTypeOf(padded({'M', 'M', 0, 42}).data(), 64), pictureTiff);
  EXPECT_EQ(pictureTypeOf(padded({'I', 'I', 43, 0}).data(), 64), pictureTiff);
  EXPECT_EQ(pictureTypeOf(padded({'I', 'I', 0, 42}).data(), 64), pictureUnknown);
  EXPECT_EQ(pictureTypeOf(padded({'M', 'M', 42, 0}).data(), 64), pictureUnknown);
  const std::string radiance = "#?RADIANCE\n";
  EXPECT_EQ(pictureTypeOf(padded(Bytes(radiance.begin(), radiance.end())).data(), 64),
            pictureRadiance);
  const std::string rgbe = "#?RGBE\n";
  EXPECT_EQ(pictureTypeOf(padded(Bytes(rgbe.begin(), rgbe.end())).data(), 64), pictureRadiance);
  const std::string other = "#?OTHER\n";
  EXPECT_EQ(pictureTypeOf(padded(Bytes(other.begin(), other.end())).data(), 64), pictureUnknown);
  // A TIFF whose first directory has DNGVersion is a camera's raw data.
  const Bytes dng = tiffOfEntries({{256, 4, 1, 4}, {50706, 1, 4, 0x00000401}});
  EXPECT_EQ(pictureTypeOf(dng.data(), dng.size()), pictureRaw);
}

}  // namespace
