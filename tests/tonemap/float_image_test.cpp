// The float working image: the byte scale, conversions to and from bytes and Yxy bit for bit
// against the plain steps, luminance, and refused pictures.
#include "tonemap/colour_table.h"
#include "tonemap/float_image.h"

#include "tests/tonemap/reference_operators.h"
#include "tests/tonemap/tonemap_fixtures.h"

#include <cstdint>
#include <vector>

namespace {

using namespace tonemapfixtures;
// Found before the C library's nan, which the using-directive alone leaves beside it.
using tonemapfixtures::nan;

TEST(FloatImage, ByteScaleIsOneOver255InSinglePrecision) {
  EXPECT_EQ(bitsOf(floatpixel::byteScale), 0x3B808081u);
  EXPECT_EQ(floatpixel::byteScale, static_cast<float>(1.0 / 255.0));
}

TEST(FloatImage, EveryByteInEveryChannelSurvivesTheRoundTrip) {
  for (unsigned depth : {3u, 4u}) {
    PictureGuard source(picture(256, 2, depth, [](unsigned x, unsigned y, unsigned c) {
      return static_cast<unsigned char>(x + 67 * c + 101 * y);
    }));
    FloatImagePtr image = fromPicture(source.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->channels, static_cast<int>(depth));
    const unsigned char* bytes = pixelsOf(source.get());
    for (size_t i = 0; i < image->sampleCount(); ++i)
      ASSERT_EQ(image->pixels[i], static_cast<float>(bytes[i]) * floatpixel::byteScale);
    PictureGuard back(toPicture(image.get()));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back.get()->d(), static_cast<int>(depth));
    EXPECT_EQ(back.get()->alloc_array, 0);
    EXPECT_EQ(bytesOf(back.get()), bytesOf(source.get()));
  }
}

TEST(FloatImage, RefusesMissingEmptyGreyAndOversizedPictures) {
  unsigned char pixel[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    int width, height, depth;
  };
  const Case cases[] = {
      {"depth 1", 1, 1, 1},
      {"depth 2", 1, 1, 2},
      {"width 0", 0, 1, 3},
      {"height 0", 1, 0, 3},
      {"negative width", -1, 1, 3},
      // 65537 × 65536 × 4 is 2^34 + 2^18: in 32 bits only 2^18 bytes would be allocated.
      {"sample count beyond 32 bits", 65537, 65536, 4},
      {"beyond the picture limit", 46341, 46341, 3},
  };
  EXPECT_EQ(fromPicture(nullptr), nullptr);
  for (const Case& c : cases) {
    Fl_RGB_Image fake(pixel, c.width, c.height, c.depth, 0);
    EXPECT_EQ(fromPicture(&fake), nullptr) << c.what;
    if (c.depth >= 3) {
      EXPECT_EQ(newFloatImage(c.width, c.height, c.depth), nullptr) << c.what;
    }
  }
  EXPECT_NE(newFloatImage(2, 2, 3), nullptr);
  Fl_RGB_Image noBuffer(static_cast<const unsigned char*>(nullptr), 2, 2, 3, 0);
  EXPECT_EQ(fromPicture(&noBuffer), nullptr);
  EXPECT_EQ(luminance(nullptr), nullptr);
  EXPECT_EQ(toPicture(nullptr), nullptr);
  FloatImagePtr lum = floatImage(1, 1, 1, {0.5f});
  EXPECT_EQ(luminance(lum.get()), nullptr) << "a one-channel image has no luminance";
}

TEST(FloatImage, ToByteThresholds) {
  const struct {
    float value;
    unsigned char byte;
  } cases[] = {
      {1.0f, 255},        {1.5f, 255},         {inf, 255},  {nan, 255},
      {0.0f, 0},          {-0.0f, 0},          {-0.5f, 0},  {-inf, 0},
      {0.5f / 255.0f, 1}, {0.49f / 255.0f, 0}, {0.5f, 128}, {254.4f / 255.0f, 254},
      {0.9999f, 255},
  };
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.value);
  FloatImagePtr image = floatImage(static_cast<int>(samples.size()), 1, 1, samples);
  PictureGuard bytes(toPicture(image.get()));
  ASSERT_NE(bytes.get(), nullptr);
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(pixelsOf(bytes.get())[i], cases[i].byte) << "value " << cases[i].value;
}

TEST(FloatImage, LuminanceOfBlackWhitePrimariesAndOddValues) {
  FloatImagePtr image = floatImage(
      6, 1, 4, {0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, -1, -1, 0, nan, 0, 0, 0});
  FloatImagePtr lum = luminance(image.get());
  ASSERT_NE(lum, nullptr);
  EXPECT_EQ(lum->channels, 1);
  const float expected[] = {0.0f, 1.0f, 0.2126f, 0.7152f, 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lum->pixels[i], expected[i]) << "pixel " << i;
}

TEST(FloatImage, BlackPixelYxyConstants) {
  FloatImagePtr image = floatImage(1, 1, 4, {0, 0, 0, 0.25f});
  rgbToYxy(image.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(image->pixels[i], 0.0f);
  yxyToRgb(image.get());
  EXPECT_EQ(image->pixels[0], 2.7423594e-6f);
  EXPECT_EQ(image->pixels[1], -9.2768863e-7f);
  EXPECT_EQ(image->pixels[2], 1.1126016e-6f);
  EXPECT_EQ(image->pixels[3], 0.25f) << "the fourth sample is left alone";
  PictureGuard bytes(toPicture(image.get()));
  EXPECT_EQ(bytesOf(bytes.get()), (Bytes{0, 0, 0, 64}));
}

TEST(FloatImage, YxyConversionsFollowTheReferenceOrderBitForBit) {
  // Colours whose rounding depends on the order of the sums and on rounding each product.
  const Bytes colours[] = {{0, 0, 0},     {255, 255, 255}, {1, 0, 0},      {0, 1, 0},
                           {0, 0, 1},     {255, 0, 0},     {0, 255, 0},    {0, 0, 255},
                           {13, 200, 77}, {254, 1, 128},   {90, 90, 91},   {17, 255, 3},
                           {128, 64, 32}, {3, 5, 250},     {201, 199, 200}};
  for (const Bytes& c : colours) {
    FloatImagePtr image = floatImage(
        1, 1, 3,
        {floatpixel::fromByte(c[0]), floatpixel::fromByte(c[1]), floatpixel::fromByte(c[2])});
    float expected[3];
    for (int i = 0; i < 3; ++i) expected[i] = image->pixels[i];
    reference::rgbToYxy(expected);
    rgbToYxy(image.get());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bitsOf(image->pixels[i]), bitsOf(expected[i]))
          << "Yxy " << i << " of " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    reference::yxyToRgb(expected);
    yxyToRgb(image.get());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bitsOf(image->pixels[i]), bitsOf(expected[i]))
          << "RGB " << i << " of " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
  }
}

TEST(FloatImage, ByteTablesGiveTheWorkingImagesValuesForEveryColour) {
  const floatpixel::ByteTables& tables = floatpixel::byteTables();
  for (uint32_t colour = 0; colour < (1u << 24); ++colour) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(colour >> 16),
                                  static_cast<unsigned char>(colour >> 8),
                                  static_cast<unsigned char>(colour)};
    float p[3] = {floatpixel::fromByte(rgb[0]), floatpixel::fromByte(rgb[1]),
                  floatpixel::fromByte(rgb[2])};
    const float lum = floatpixel::luminanceOf(p);
    floatpixel::toYxy(p);
    float q[3];
    tables.toYxy(rgb, q);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bitsOf(q[i]), bitsOf(p[i])) << "colour " << colour;
    ASSERT_EQ(bitsOf(tables.yxyLuminance(rgb)), bitsOf(p[0])) << "colour " << colour;
    ASSERT_EQ(bitsOf(tables.luminance(rgb)), bitsOf(lum)) << "colour " << colour;
  }
}

TEST(FloatImage, WhiteHasTheD65Chromaticity) {
  FloatImagePtr image = floatImage(1, 1, 3, {1, 1, 1});
  rgbToYxy(image.get());
  EXPECT_NEAR(image->pixels[0], 1.0, 1e-6);
  EXPECT_NEAR(image->pixels[1], 0.3127, 1e-4);
  EXPECT_NEAR(image->pixels[2], 0.3290, 1e-4);
}

TEST(FloatImage, YxyRoundTripGivesBackEveryByteColour) {
  // Every colour once: 4096 × 4096 pixels, red and green across, blue down and across.
  PictureGuard source(newPicture(4096, 4096, 3));
  unsigned char* bytes = mutablePixelsOf(source.get());
  for (uint32_t colour = 0; colour < (1u << 24); ++colour, bytes += 3) {
    bytes[0] = static_cast<unsigned char>(colour >> 16);
    bytes[1] = static_cast<unsigned char>(colour >> 8);
    bytes[2] = static_cast<unsigned char>(colour);
  }
  FloatImagePtr image = fromPicture(source.get());
  rgbToYxy(image.get());
  yxyToRgb(image.get());
  PictureGuard back(toPicture(image.get()));
  EXPECT_EQ(bytesOf(back.get()), bytesOf(source.get()));
}

}  // namespace
