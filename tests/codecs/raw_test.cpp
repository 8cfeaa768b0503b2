// Camera raw files through LibRaw: DNGs written here develop back into the pictures they were
// mosaicked from, turned as they say, keep their highlights, and broken ones fail cleanly.
#include "codecs/picture_file.h"
#include "codecs/raw_reader.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "imaging/srgb_curve.h"
#include "tests/codecs_test_files.h"
#include "tests/dng_fixture.h"
#include "tests/jpeg_fixture.h"
#include "tests/picture_fixtures.h"
#include "tonemap/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testfiles::DngLayout;
using Bytes = std::vector<unsigned char>;

constexpr int sceneWidth = 96;
constexpr int sceneHeight = 64;

// A smooth picture whose corners all differ, so that every turn shows: red grows to the right,
// green downwards, blue along the other diagonal.
std::vector<unsigned char> gradientBytes(int width, int height) {
  std::vector<unsigned char> rgb(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
      p[0] = (unsigned char)(30 + 200 * x / (width - 1));
      p[1] = (unsigned char)(40 + 180 * y / (height - 1));
      p[2] = (unsigned char)(220 - 90 * (x + (height - 1 - y)) / (width + height - 2));
    }
  return rgb;
}

Fl_RGB_Image* pictureOf(const std::vector<unsigned char>& rgb, int width, int height) {
  Fl_RGB_Image* picture = newPicture(unsigned(width), unsigned(height), 3);
  std::memcpy(mutablePixelsOf(picture), rgb.data(), rgb.size());
  return picture;
}

// The picture turned as an EXIF orientation says it is to stand.
Fl_RGB_Image* turned(const Fl_RGB_Image* picture, int orientation) {
  if (orientation == 2) return flipHorizontal(picture);
  if (orientation == 6) return rotateClockwise(picture);
  if (orientation == 8) return rotateCounterClockwise(picture);
  Fl_RGB_Image* half = rotateClockwise(picture);
  Fl_RGB_Image* whole = rotateClockwise(half);
  releaseImage(half);
  return whole;
}

double meanAbsoluteError(const Fl_RGB_Image* a, const Fl_RGB_Image* b) {
  const size_t n = pixelBytesOf(a);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(pixelsOf(a)[i]) - int(pixelsOf(b)[i]));
  return sum / double(n);
}

Bytes gradientDng(const DngLayout& layout) {
  const std::vector<unsigned char> rgb = gradientBytes(sceneWidth, sceneHeight);
  return testfiles::dngBytes(testfiles::linearOf(rgb.data(), rgb.size()), sceneWidth, sceneHeight,
                             layout);
}

struct Decoded {
  PictureGuard picture;
  FloatImagePtr wide;
  DecodeReport report;
};

Decoded decoded(const Bytes& file, uint64_t maxPixels = UINT64_MAX) {
  Decoded d;
  d.picture.reset(
      decodePicture(pictureRaw, file.data(), file.size(), maxPixels, &d.report, &d.wide));
  return d;
}

struct OrientationCase {
  int orientation;
  float neutral[3];
};

TEST(RawDecoder, DngsDevelopBackIntoThePictureTheyWereMosaickedFrom) {
  const OrientationCase cases[] = {
      {1, {1, 1, 1}}, {3, {1, 1, 1}},       {6, {1, 1, 1}}, {8, {1, 1, 1}},
      {2, {1, 1, 1}}, {1, {0.5f, 1, 0.7f}},  // a camera that sees daylight greenish: its balance
                                             // undoes it
  };
  const std::vector<unsigned char> rgb = gradientBytes(sceneWidth, sceneHeight);
  const PictureGuard scene(pictureOf(rgb, sceneWidth, sceneHeight));
  for (const OrientationCase& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    DngLayout layout;
    layout.orientation = c.orientation;
    std::copy(c.neutral, c.neutral + 3, layout.neutral);
    const Bytes file = gradientDng(layout);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(pictureTypeOf(file.data(), file.size()), pictureRaw);
    const Decoded d = decoded(file);
    ASSERT_TRUE(d.picture);
    ASSERT_TRUE(d.wide);
    EXPECT_FALSE(d.report.damaged);
    EXPECT_EQ(d.report.orientation, c.orientation);
    // As stored, before the turn.
    EXPECT_EQ(d.report.width, uint32_t(sceneWidth));
    EXPECT_EQ(d.report.height, uint32_t(sceneHeight));
    EXPECT_EQ(d.wide->channels, 3);
    const PictureGuard expected(c.orientation == 1 ? pictureOf(rgb, sceneWidth, sceneHeight)
                                                   : turned(scene.get(), c.orientation));
    ASSERT_EQ(d.picture->w(), expected->w());
    ASSERT_EQ(d.picture->h(), expected->h());
    EXPECT_EQ(d.wide->width, expected->w());
    // Demosaicking blurs a little where the colours change; the gradient has no edges.
    EXPECT_LT(meanAbsoluteError(d.picture.get(), expected.get()), 1.5);
    // The picture is the float image's own rendering.
    const PictureGuard rendering(toPicture(d.wide.get()));
    EXPECT_TRUE(samePixels(rendering.get(), d.picture.get()));
  }
}

TEST(RawDecoder, WithoutAWideImageThePictureIsTheSame) {
  const Bytes file = gradientDng(DngLayout{});
  const Decoded wide = decoded(file);
  DecodeReport report;
  const PictureGuard narrow(
      decodePicture(pictureRaw, file.data(), file.size(), UINT64_MAX, &report));
  ASSERT_TRUE(narrow);
  EXPECT_TRUE(samePixels(narrow.get(), wide.picture.get()));
}

// A scene whose bright patch, textured at two to four times the white an 8-bit exposure
// takes, lies on a dim gradient.
constexpr int patchFrom = 40;
constexpr int patchTo = 88;

std::vector<float> brightPatchScene(int size) {
  std::vector<float> linear(size_t(size) * size * 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool patch = x >= patchFrom && x < patchTo && y >= patchFrom && y < patchTo;
      const float texture = float(((x / 4 + y / 4) % 2) + ((x * 7 + y * 3) % 5) * 0.25f);
      const float v = patch ? 2.0f + texture : 0.05f + 0.25f * x / (size - 1);
      for (int c = 0; c < 3; ++c) linear[(size_t(y) * size + x) * 3 + c] = v * (1.0f - 0.1f * c);
    }
  return linear;
}

// The standard deviation of the patch's bytes, all channels together.
double patchDeviation(const Fl_RGB_Image* picture) {
  double sum = 0, squares = 0, n = 0;
  for (int y = patchFrom + 2; y < patchTo - 2; ++y)
    for (int x = patchFrom + 2; x < patchTo - 2; ++x)
      for (int c = 0; c < 3; ++c) {
        const double v = pixelsOf(picture)[(size_t(y) * picture->w() + x) * 3 + c];
        sum += v;
        squares += v * v;
        n += 1;
      }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

TEST(RawDecoder, HighlightsAnEightBitJpegClipsKeepTheirDetailAfterLogMapping) {
  const int size = 128;
  const std::vector<float> scene = brightPatchScene(size);
  // The raw file is exposed so that the patch fits under its white level.
  DngLayout layout;
  layout.exposure = 0.25f;
  const Bytes dng = testfiles::dngBytes(scene, size, size, layout);
  // The 8-bit camera exposes the same scene for its dim part and clips the patch.
  std::vector<unsigned char> clipped(scene.size());
  for (size_t i = 0; i < scene.size(); ++i) clipped[i] = byteOfSample(srgbEncoded(scene[i]));
  testfiles::JpegLayout jpegLayout;
  jpegLayout.width = size;
  jpegLayout.height = size;
  jpegLayout.quality = 95;
  const Bytes jpeg = testfiles::encodeJpeg(jpegLayout, clipped);

  float params[4];
  ASSERT_TRUE(operatorDefaults(modeLogMapping, params));
  const Decoded raw = decoded(dng);
  ASSERT_TRUE(raw.wide);
  const FloatImagePtr rawMapped = applyOperatorWide(modeLogMapping, raw.wide.get(), params);
  ASSERT_TRUE(rawMapped);
  const PictureGuard rawResult(toPicture(rawMapped.get()));
  DecodeReport report;
  const PictureGuard photo(
      decodePicture(pictureJpeg, jpeg.data(), jpeg.size(), UINT64_MAX, &report));
  ASSERT_TRUE(photo);
  const PictureGuard jpegResult(applyOperator(modeLogMapping, photo.get(), params));
  ASSERT_TRUE(jpegResult);
  const double rawDeviation = patchDeviation(rawResult.get());
  const double jpegDeviation = patchDeviation(jpegResult.get());
  std::printf("patch deviation after log mapping: raw %.2f, 8-bit JPEG %.2f\n", rawDeviation,
              jpegDeviation);
  EXPECT_GT(rawDeviation, 4.0);
  EXPECT_GT(rawDeviation, 4 * jpegDeviation);
}

// Where the strip's data lies in a DNG libtiff wrote: after the 8-byte header, before IFD0.
constexpr size_t stripStart = 8;

void putLong(Bytes& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = (unsigned char)(value >> (8 * i));
}

// The entry of the tag in IFD0 (little-endian, as libtiff writes on this machine's order).
size_t entryOf(const Bytes& file, uint16_t tag) {
  const size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | size_t(file[7]) << 24;
  const size_t count = file[ifd] | file[ifd + 1] << 8;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = ifd + 2 + i * 12;
    if ((file[at] | file[at + 1] << 8) == tag) return at;
  }
  return 0;
}

enum HostileOutcome { refusedDamaged, refusedTooLarge, decodes };

struct HostileCase {
  const char* name;
  Bytes (*make)(Bytes file);
  HostileOutcome outcome;
};

const HostileCase hostileCases[] = {
    {"header alone", [](Bytes f) { return Bytes(f.begin(), f.begin() + 40); }, refusedDamaged},
    {"half the strip", [](Bytes f) { return Bytes(f.begin(), f.begin() + f.size() / 3); },
     refusedDamaged},
    // The colour matrix and the neutral are lost: LibRaw develops it with its defaults.
    {"cut in the directory", [](Bytes f) { return Bytes(f.begin(), f.end() - 60); }, decodes},
    {"strip beyond the end",
     [](Bytes f) {
       putLong(f, entryOf(f, TIFFTAG_STRIPOFFSETS) + 8, 0x7FFFFF00);
       return f;
     },
     refusedDamaged},
    {"huge declared size",
     [](Bytes f) {
       putLong(f, entryOf(f, TIFFTAG_IMAGEWIDTH) + 8, 60000);
       putLong(f, entryOf(f, TIFFTAG_IMAGELENGTH) + 8, 60000);
       return f;
     },
     refusedTooLarge},
    {"noise after the header",
     [](Bytes f) {
       uint32_t state = 7;
       for (size_t i = stripStart; i < f.size(); ++i)
         f[i] = (unsigned char)((state = state * 1103515245u + 12345u) >> 24);
       return f;
     },
     refusedDamaged},
};

TEST(RawDecoder, BrokenFilesFailCleanlyWithoutAWord) {
  const Bytes good = gradientDng(DngLayout{});
  for (const HostileCase& c : hostileCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make(good);
    testing::internal::CaptureStderr();
    const Decoded d = decoded(file, 100000000);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    EXPECT_EQ(bool(d.picture), c.outcome == decodes);
    EXPECT_EQ(bool(d.wide), c.outcome == decodes);
    EXPECT_EQ(d.report.damaged, c.outcome == refusedDamaged);
    EXPECT_EQ(d.report.tooLarge, c.outcome == refusedTooLarge);
  }
}

// A damaged DNG found by fuzzing, on which LibRaw's own reading of the directories crashes
// (Debian's build of it): LibRaw runs in a child process, so the file is only damaged, and
// the next one decodes.
TEST(RawDecoder, AFileThatCrashesLibRawIsADamagedFile) {
  const Bytes file = testfiles::readFile(testfiles::dataDir + "crashes-libraw.dng");
  ASSERT_EQ(pictureTypeOf(file.data(), file.size()), pictureRaw);
  const Decoded d = decoded(file, 100000000);
  EXPECT_FALSE(d.picture);
  EXPECT_FALSE(d.wide);
  EXPECT_TRUE(d.report.damaged);
  EXPECT_FALSE(d.report.tooLarge);
  EXPECT_TRUE(decoded(gradientDng(DngLayout{}), 100000000).picture);
}

TEST(RawDecoder, SizesOverTheLimitAreRefusedFromTheHeader) {
  const Bytes file = gradientDng(DngLayout{});
  const Decoded refused = decoded(file, uint64_t(sceneWidth) * sceneHeight - 1);
  EXPECT_FALSE(refused.picture);
  EXPECT_TRUE(refused.report.tooLarge);
  EXPECT_FALSE(refused.report.damaged);
  EXPECT_EQ(refused.report.width, uint32_t(sceneWidth));
  EXPECT_EQ(refused.report.height, uint32_t(sceneHeight));
  EXPECT_TRUE(decoded(file, uint64_t(sceneWidth) * sceneHeight).picture);
}

// A TIFF picture libtiff writes, with a camera's Make tag as converters copy it over.
Bytes plainTiff(uint16_t samples, uint16_t bits) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "brivane-plain-raw-test.tif").string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return {};
  const int w = 32, h = 24;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(tiff, TIFFTAG_MAKE, "NIKON CORPORATION");
  TIFFSetField(tiff, TIFFTAG_MODEL, "NIKON D70");
  if (samples == 4 || samples == 2) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<unsigned char> strip(size_t(w) * h * samples * bits / 8, 0x5A);
  TIFFWriteEncodedStrip(tiff, 0, strip.data(), tmsize_t(strip.size()));
  TIFFClose(tiff);
  Bytes bytes = testfiles::readFile(path);
  std::filesystem::remove(path);
  return bytes;
}

TEST(RawSniffing, RawsAreToldFromTiffPictures) {
  const Bytes dng = gradientDng(DngLayout{});
  EXPECT_EQ(pictureTypeOf(dng.data(), dng.size()), pictureRaw);
  // Read from a file, the whole of it decides, not the first bytes alone.
  const std::string path =
      (std::filesystem::temp_directory_path() / "brivane-sniff-raw-test.dng").string();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(out);
  std::fwrite(dng.data(), 1, dng.size(), out);
  std::fclose(out);
  const PictureFile file = readPictureFile(path.c_str());
  std::filesystem::remove(path);
  EXPECT_EQ(file.status, readOk);
  EXPECT_EQ(file.type, pictureRaw);
  // The first bytes of each format that shows itself there.
  const struct {
    const char* format;
    const char* bytes;
    size_t length;
  } headers[] = {
      {"CR2", "II*\0\x10\0\0\0CR\x02\0", 12},
      {"CRW", "II\x1a\0\0\0HEAPCCDR", 14},
      {"CR3",
       "\0\0\0\x18"
       "ftypcrx \0\0\0\x01",
       16},
      {"RAF", "FUJIFILMCCD-RAW 0201", 20},
      {"ORF", "IIRO\x08\0\0\0", 8},
      {"ORF (big-endian)", "MMOR\0\0\0\x08", 8},
      {"RW2", "IIU\0\x18\0\0\0", 8},
      {"MRW", "\0MRM\0\0\x01\0", 8},
      {"X3F", "FOVb\0\0\x02\0", 8},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.format);
    Bytes start(64, 0);
    std::memcpy(start.data(), h.bytes, h.length);
    EXPECT_EQ(pictureTypeOf(start.data(), start.size()), pictureRaw);
  }
  // Without its DNG version the same file is still a raw to LibRaw, by its CFA data and Make.
  Bytes unversioned = dng;
  unversioned[entryOf(unversioned, TIFFTAG_DNGVERSION)] = 0xFE;
  EXPECT_EQ(pictureTypeOf(unversioned.data(), unversioned.size()), pictureRaw);
  const struct {
    uint16_t samples, bits;
  } pictures[] = {{1, 8}, {1, 16}, {2, 16}, {3, 8}, {3, 16}, {4, 16}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(std::to_string(p.samples) + " samples of " + std::to_string(p.bits) + " bits");
    const Bytes tiff = plainTiff(p.samples, p.bits);
    ASSERT_FALSE(tiff.empty());
    EXPECT_EQ(pictureTypeOf(tiff.data(), tiff.size()), pictureTiff);
  }
}

}  // namespace
