// JPEG from memory: colour, grey, progressive and CMYK pictures to RGB, files of another
// encoder, and every cut of a file refused or marked damaged inside its buffer.
#include "tests/codecs/codecs_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using namespace codecsfixtures;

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

}  // namespace
