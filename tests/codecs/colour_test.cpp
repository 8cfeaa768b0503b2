// Tests of colour profiles: pictures from other RGB spaces brought to sRGB as Little CMS
// converts them in double precision (transicc's way), directly and through JPEG and PNG files;
// sRGB and broken profiles left alone.
#include "codecs/colour_profile.h"
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "tests/codecs_test_files.h"
#include "tests/jpeg_fixture.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testfiles::Bytes;

// Under Wine the path is on the drive of the Unix root, where the tests run.
const std::string colordFolder = "/usr/share/color/icc/colord/";
const char noColord[] = "colord-data's profiles are not installed";

// The profile as an ICC file in memory; the profile is closed.
Bytes savedProfile(cmsHPROFILE profile) {
  Bytes bytes;
  cmsUInt32Number size = 0;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

// Display P3 (DCI-P3 primaries, D65, the sRGB curve), which colord does not ship.
Bytes displayP3() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const Bytes bytes = savedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

Bytes greyProfile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  const Bytes bytes = savedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return bytes;
}

// RGB in and out, but a device link: no colour space a picture could be in.
Bytes rgbDeviceLink() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const Bytes bytes = savedProfile(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

Bytes cmykDeviceLink() { return savedProfile(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300)); }
Bytes labProfile() { return savedProfile(cmsCreateLab4Profile(nullptr)); }
Bytes littleCmsSrgb() { return savedProfile(cmsCreate_sRGBProfile()); }

// A profile built here by name, or else colord's file of that name; empty when it is missing.
Bytes profileNamed(const std::string& name) {
  static const std::map<std::string, Bytes (*)()> built = {
      {"DisplayP3", displayP3},           {"Grey", greyProfile}, {"RgbDeviceLink", rgbDeviceLink},
      {"CmykDeviceLink", cmykDeviceLink}, {"Lab", labProfile},   {"LittleCmsSrgb", littleCmsSrgb}};
  const auto found = built.find(name);
  if (found != built.end()) return found->second();
  return testfiles::readFile(colordFolder + name + ".icc");
}

bool colordInstalled() { return !testfiles::readFile(colordFolder + "AdobeRGB1998.icc").empty(); }

const int sampleWidth = 16;
const int sampleHeight = 16;

// The cube's eight corners, a grey ramp, then colours of a fixed pseudo-random sequence; alpha
// runs through all values.
Bytes spreadPixels(int width, int height, int depth) {
  const size_t count = size_t(width) * size_t(height);
  Bytes pixels(count * size_t(depth));
  std::mt19937 random(12345);
  for (size_t i = 0; i < count; ++i) {
    unsigned char* pixel = &pixels[i * size_t(depth)];
    for (int c = 0; c < 3; ++c) {
      if (i < 8)
        pixel[c] = (i >> c) & 1 ? 255 : 0;
      else if (i < 8 + 52)
        pixel[c] = uint8_t((i - 8) * 5);
      else
        pixel[c] = uint8_t(random());
    }
    if (depth == 4) pixel[3] = uint8_t(i * 37);
  }
  return pixels;
}

// Every channel within one level of the reference, alpha exactly as in it.
testing::AssertionResult withinOneLevel(const Bytes& actual, const Bytes& expected, int depth) {
  if (actual.size() != expected.size())
    return testing::AssertionFailure()
           << actual.size() << " bytes, " << expected.size() << " expected";
  for (size_t i = 0; i < actual.size(); ++i) {
    const int allowed = depth == 4 && i % 4 == 3 ? 0 : 1;
    if (std::abs(int(actual[i]) - int(expected[i])) > allowed)
      return testing::AssertionFailure()
             << "pixel " << i / size_t(depth) << " channel " << i % size_t(depth) << ": "
             << int(actual[i]) << ", " << int(expected[i]) << " expected";
  }
  return testing::AssertionSuccess();
}

// The pixels as converted in place; false when convertToSrgb said it left them alone.
bool convertedCopy(Bytes& pixels, int width, int height, int depth, const Bytes& profile) {
  Fl_RGB_Image picture(pixels.data(), width, height, depth);
  return convertToSrgb(&picture, profile.data(), profile.size());
}

// What Little CMS makes of the pixels' colours from the profile to sRGB, perceptual intent,
// in double precision on the 0 to 1 scale, as its transicc does; clipped and rounded to 8 bits,
// alpha copied. Empty when the profile does not open.
Bytes floatReference(const Bytes& profile, const Bytes& pixels, int depth) {
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = source && srgb ? cmsCreateTransform(source, TYPE_RGB_DBL, srgb,
                                                                TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0)
                                           : nullptr;
  if (source) cmsCloseProfile(source);
  if (srgb) cmsCloseProfile(srgb);
  if (!transform) return {};
  const size_t count = pixels.size() / size_t(depth);
  std::vector<double> colours(count * 3);
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < 3; ++c) colours[i * 3 + c] = pixels[i * size_t(depth) + c] / 255.0;
  cmsDoTransform(transform, colours.data(), colours.data(), cmsUInt32Number(count));
  cmsDeleteTransform(transform);
  Bytes reference = pixels;
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < 3; ++c)
      reference[i * size_t(depth) + c] =
          uint8_t(std::lround(std::clamp(colours[i * 3 + c] * 255.0, 0.0, 255.0)));
  return reference;
}

// The profiles whose conversions are checked against the reference. Rec. 709 is the RGB space
// closest to sRGB among colord's: it must not pass for sRGB. Swapped red and green would show
// channels read in the wrong order.
const char* const otherSpaces[] = {"AdobeRGB1998", "ProPhotoRGB", "DisplayP3", "Rec709",
                                   "SwappedRedAndGreen"};

// A JPEG of the sample pixels that carries the profile.
Bytes taggedJpeg(const Bytes& profile) {
  testfiles::JpegLayout layout;
  layout.width = sampleWidth;
  layout.height = sampleHeight;
  return testfiles::encodeJpeg(layout, spreadPixels(sampleWidth, sampleHeight, 3), profile);
}

#ifndef _WIN32  // transicc is not beside the Windows build
const char noTransicc[] = "transicc (liblcms2-utils) is not installed";

class TransiccReference : public testfiles::TempFolder {
protected:
  // transicc's answer for the pixels' colours, in unbounded floating point on the 0 to 255
  // scale, clipped and rounded as the reference is; empty when it fails.
  Bytes transicc(const Bytes& profile, const Bytes& pixels, int depth) const {
    const std::string profileFile = write("reference.icc", profile);
    std::ostringstream values;
    for (size_t i = 0; i < pixels.size(); i += size_t(depth))
      values << int(pixels[i]) << ' ' << int(pixels[i + 1]) << ' ' << int(pixels[i + 2]) << '\n';
    const std::string valuesText = values.str();
    const std::string valuesFile = write("values.txt", Bytes(valuesText.begin(), valuesText.end()));
    std::istringstream answer(testfiles::commandOutput(
        "transicc -t0 -n '-i" + profileFile + "' '-o*sRGB' < '" + valuesFile + "' 2>/dev/null"));
    std::vector<double> colours;
    for (double value; answer >> value;) colours.push_back(value);
    const size_t count = pixels.size() / size_t(depth);
    if (colours.size() != count * 3) return {};
    Bytes reference = pixels;
    for (size_t i = 0; i < count; ++i)
      for (size_t c = 0; c < 3; ++c)
        reference[i * size_t(depth) + c] =
            uint8_t(std::lround(std::clamp(colours[i * 3 + c], 0.0, 255.0)));
    return reference;
  }
};

// The reference is the one Little CMS's own tool gives, where that tool is at hand.
TEST_F(TransiccReference, AgreesWithTransicc) {
  if (!testfiles::hasTool("transicc")) GTEST_SKIP() << noTransicc;
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  for (const char* name : otherSpaces) {
    for (int depth : {3, 4}) {
      SCOPED_TRACE(std::string(name) + ", depth " + std::to_string(depth));
      const Bytes profile = profileNamed(name);
      const Bytes pixels = spreadPixels(sampleWidth, sampleHeight, depth);
      const Bytes expected = transicc(profile, pixels, depth);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(floatReference(profile, pixels, depth), expected);
    }
  }
}
#endif

struct Decoded {
  Bytes pixels;
  int depth = 0;
  DecodeReport report;
};

Decoded decoded(int type, const Bytes& file) {
  Decoded result;
  PictureGuard picture(decodePicture(type, file.data(), file.size(), UINT64_MAX, &result.report));
  if (!picture.get()) return result;
  const unsigned char* pixels = pixelsOf(picture.get());
  result.pixels.assign(pixels, pixels + pixelBytesOf(picture.get()));
  result.depth = picture.get()->d();
  return result;
}

TEST(ColourProfile, ConvertsAsTheReferenceDoes) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  for (const char* name : otherSpaces) {
    for (int depth : {3, 4}) {
      SCOPED_TRACE(std::string(name) + ", depth " + std::to_string(depth));
      const Bytes profile = profileNamed(name);
      Bytes pixels = spreadPixels(sampleWidth, sampleHeight, depth);
      const Bytes expected = floatReference(profile, pixels, depth);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(convertedCopy(pixels, sampleWidth, sampleHeight, depth, profile));
      EXPECT_TRUE(withinOneLevel(pixels, expected, depth));
    }
  }
}

TEST(ColourProfile, LeavesSrgbAlone) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  // colord's sRGB moves some colours by one level against Little CMS's own, and its
  // display profiles of other white points carry only calibration curves beside sRGB.
  for (const char* name : {"sRGB", "LittleCmsSrgb", "Gamma5000K"}) {
    for (int depth : {3, 4}) {
      SCOPED_TRACE(std::string(name) + ", depth " + std::to_string(depth));
      const Bytes original = spreadPixels(sampleWidth, sampleHeight, depth);
      Bytes pixels = original;
      EXPECT_FALSE(convertedCopy(pixels, sampleWidth, sampleHeight, depth, profileNamed(name)));
      EXPECT_EQ(pixels, original);
    }
  }
}

struct BrokenProfile {
  std::string name;
  Bytes bytes;
};

std::vector<BrokenProfile> brokenProfiles() {
  const Bytes adobe = profileNamed("AdobeRGB1998");
  std::mt19937 random(99);
  const auto noise = [&](Bytes bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) bytes[i] = uint8_t(random());
    return bytes;
  };
  std::vector<BrokenProfile> cases = {
      {"empty", {}},
      {"random bytes", noise(Bytes(4096), 0)},
      {"header then random bytes", noise(adobe, 128)},
      {"header and tag table then random bytes", noise(adobe, 132 + 12 * size_t(adobe[131]))},
      {"grey", profileNamed("Grey")},
      {"Lab", profileNamed("Lab")},
      {"RGB device link", profileNamed("RgbDeviceLink")},
      {"CMYK device link", profileNamed("CmykDeviceLink")},
      {"named colours (Crayons)", profileNamed("Crayons")},
      {"named colours (x11-colors)", profileNamed("x11-colors")},
  };
  for (size_t length :
       {size_t(4), size_t(127), size_t(128), size_t(131), size_t(200), adobe.size() / 2})
    cases.push_back(
        {"cut at " + std::to_string(length), Bytes(adobe.begin(), adobe.begin() + long(length))});
  return cases;
}

TEST(ColourProfile, IgnoresBrokenProfilesQuietly) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  for (const BrokenProfile& c : brokenProfiles()) {
    for (int depth : {3, 4}) {
      SCOPED_TRACE(c.name + ", depth " + std::to_string(depth));
      const Bytes original = spreadPixels(sampleWidth, sampleHeight, depth);
      Bytes pixels = original;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(convertedCopy(pixels, sampleWidth, sampleHeight, depth, c.bytes));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(pixels, original);
    }
  }
  Bytes pixels = spreadPixels(sampleWidth, sampleHeight, 3);
  Fl_RGB_Image picture(pixels.data(), sampleWidth, sampleHeight, 3);
  EXPECT_FALSE(convertToSrgb(&picture, nullptr, 1000));
}

TEST(ColourProfile, LeavesGreyPicturesAlone) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  const Bytes adobe = profileNamed("AdobeRGB1998");
  for (int depth : {1, 2}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Bytes original = spreadPixels(sampleWidth, sampleHeight, 3);
    original.resize(size_t(sampleWidth) * sampleHeight * size_t(depth));
    Bytes pixels = original;
    EXPECT_FALSE(convertedCopy(pixels, sampleWidth, sampleHeight, depth, adobe));
    EXPECT_EQ(pixels, original);
  }
}

TEST(ColourProfile, SameBytesOnAnyNumberOfThreads) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  const Bytes adobe = profileNamed("AdobeRGB1998");
  const int threadsBefore = omp_get_max_threads();
  for (int depth : {3, 4}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const Bytes original = spreadPixels(1000, 700, depth);
    std::vector<Bytes> results;
    for (int threads : {1, 2, omp_get_num_procs()}) {
      omp_set_num_threads(threads);
      results.push_back(original);
      EXPECT_TRUE(convertedCopy(results.back(), 1000, 700, depth, adobe));
    }
    EXPECT_NE(results[0], original);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
  }
  omp_set_num_threads(threadsBefore);
}

// JPEG files with a profile, and those damaged. An APP2 segment holds
// "ICC_PROFILE\0", the chunk's number and count, then the profile's bytes.
const size_t iccChunkHeader = 2 + 2 + 12 + 2;

// Where each APP2 segment carrying a chunk of an ICC profile begins, up to the scan.
std::vector<size_t> iccSegments(const Bytes& jpeg) {
  std::vector<size_t> found;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE2 && at + iccChunkHeader <= jpeg.size() &&
        std::memcmp(&jpeg[at + 4], "ICC_PROFILE", 12) == 0)
      found.push_back(at);
    at += 2 + length;
  }
  return found;
}

size_t segmentLength(const Bytes& jpeg, size_t at) {
  return 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
}

// The same JPEG stream with no profile.
Bytes withoutProfile(Bytes jpeg) {
  const std::vector<size_t> segments = iccSegments(jpeg);
  for (auto at = segments.rbegin(); at != segments.rend(); ++at)
    jpeg.erase(jpeg.begin() + long(*at), jpeg.begin() + long(*at + segmentLength(jpeg, *at)));
  return jpeg;
}

Bytes headerOverwritten(Bytes jpeg) {
  const size_t profileAt = iccSegments(jpeg).at(0) + iccChunkHeader;
  std::fill(jpeg.begin() + long(profileAt), jpeg.begin() + long(profileAt + 128), 0xA5);
  return jpeg;
}

// The profile's first 300 bytes alone, the segment's length saying so.
Bytes profileCut(Bytes jpeg) {
  const size_t at = iccSegments(jpeg).at(0);
  const size_t kept = iccChunkHeader + 300;
  jpeg.erase(jpeg.begin() + long(at + kept), jpeg.begin() + long(at + segmentLength(jpeg, at)));
  jpeg[at + 2] = uint8_t((kept - 2) >> 8);
  jpeg[at + 3] = uint8_t(kept - 2);
  return jpeg;
}

// The only chunk says it is the first of two.
Bytes secondChunkMissing(Bytes jpeg) {
  jpeg[iccSegments(jpeg).at(0) + iccChunkHeader - 1] = 2;
  return jpeg;
}

TEST(ColourProfile, JpegWithAdobeRgbProfile) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  const Bytes tagged = taggedJpeg(profileNamed("AdobeRGB1998"));
  ASSERT_EQ(iccSegments(tagged).size(), 1u);
  // The stream alone, as the profile's colours: what every reading of the file starts from.
  const Decoded plain = decoded(pictureJpeg, withoutProfile(tagged));
  ASSERT_EQ(plain.depth, 3);
  EXPECT_FALSE(plain.report.converted);

  const Decoded adobe = decoded(pictureJpeg, tagged);
  EXPECT_TRUE(adobe.report.converted);
  EXPECT_TRUE(withinOneLevel(adobe.pixels,
                             floatReference(profileNamed("AdobeRGB1998"), plain.pixels, 3), 3));

  const struct {
    const char* name;
    Bytes (*damage)(Bytes);
  } damages[] = {{"header overwritten", headerOverwritten},
                 {"profile cut", profileCut},
                 {"second chunk missing", secondChunkMissing}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    const Decoded damaged = decoded(pictureJpeg, d.damage(tagged));
    EXPECT_FALSE(damaged.report.converted);
    EXPECT_EQ(damaged.pixels, plain.pixels);
  }
}

TEST(ColourProfile, JpegWithSrgbProfileLeftAlone) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  const Bytes tagged = taggedJpeg(profileNamed("sRGB"));
  ASSERT_EQ(iccSegments(tagged).size(), 1u);
  const Decoded srgb = decoded(pictureJpeg, tagged);
  EXPECT_FALSE(srgb.report.converted);
  EXPECT_EQ(srgb.pixels, decoded(pictureJpeg, withoutProfile(tagged)).pixels);
  EXPECT_FALSE(srgb.pixels.empty());
}

Bytes deflated(const Bytes& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  Bytes packed(size);
  compress(packed.data(), &size, bytes.data(), uLong(bytes.size()));
  packed.resize(size);
  return packed;
}

// An 8-bit RGB or RGBA PNG of the pixels, unfiltered, with the chunks given before its data.
Bytes pngOfPixels(const Bytes& pixels, int depth, const Bytes& chunks) {
  const size_t rowBytes = size_t(sampleWidth) * size_t(depth);
  Bytes rows;
  for (size_t y = 0; y < size_t(sampleHeight); ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), pixels.begin() + long(y * rowBytes),
                pixels.begin() + long((y + 1) * rowBytes));
  }
  return testfiles::pngOf(sampleWidth, sampleHeight,
                          depth == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, chunks,
                          deflated(rows));
}

Bytes iccpChunk(const Bytes& profile) {
  Bytes data = {'i', 'c', 'c', 0, 0};
  testfiles::append(data, deflated(profile));
  return testfiles::pngChunk("iCCP", data);
}

TEST(ColourProfile, PngWithAdobeRgbProfile) {
  if (!colordInstalled()) GTEST_SKIP() << noColord;
  const Bytes adobe = profileNamed("AdobeRGB1998");
  for (int depth : {3, 4}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const Bytes pixels = spreadPixels(sampleWidth, sampleHeight, depth);
    const Decoded tagged = decoded(picturePng, pngOfPixels(pixels, depth, iccpChunk(adobe)));
    EXPECT_TRUE(tagged.report.converted);
    EXPECT_TRUE(withinOneLevel(tagged.pixels, floatReference(adobe, pixels, depth), depth));

    const Bytes cutProfile(adobe.begin(), adobe.begin() + 300);
    const Decoded cut = decoded(picturePng, pngOfPixels(pixels, depth, iccpChunk(cutProfile)));
    EXPECT_FALSE(cut.report.converted);
    EXPECT_EQ(cut.pixels, pixels);
  }
}

}  // namespace
