// Tests of the 16-bit PNG and the TIFF writers: files read back by libpng and libtiff hold
// the quantised samples, carry the camera data where readers look, and fail with reasons.
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "codecs/sample_word.h"
#include "codecs/tiff_writer.h"
#include "imaging/image.h"
#include "tests/codecs_test_files.h"
#include "tests/wide_files.h"
#ifndef _WIN32
#include "tests/small_file_system.h"
#endif

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testfiles::Bytes;
using testfiles::PngRead;
using testfiles::readPng16;
using testfiles::readTiff;
using testfiles::TiffRead;
using WideWriter = testfiles::TempFolder;

// A gradient that leaves the 0 … 1 range at both ends and holds a non-number, so clamping
// and rounding both show: every channel at its own slope.
FloatImagePtr gradient(int width, int height, int channels) {
  FloatImagePtr image = newFloatImage(width, height, channels);
  float* p = image->pixels.get();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        *p++ = -0.1f + 1.2f * float(x * (c + 1) + y * 7 % 13) / float(width * channels + 13);
  image->pixels[0] = std::nanf("");
  return image;
}

std::vector<uint16_t> wordsOf(const FloatImage& image) {
  std::vector<uint16_t> words(image.sampleCount());
  for (size_t i = 0; i < words.size(); ++i) words[i] = wordOfSample(image.pixels[i]);
  return words;
}

// The picture's bytes as words, for comparison with what libtiff read from an 8-bit file.
std::vector<uint16_t> bytesOf(const Fl_RGB_Image* picture) {
  const unsigned char* p = pixelsOf(picture);
  return std::vector<uint16_t>(
      p, p + size_t(picture->w()) * size_t(picture->h()) * size_t(picture->d()));
}

struct Size {
  int width, height, channels;
};

// Single pixels, rows and columns, and pictures of several stripes: the RGB and RGBA words
// that come back are the quantised samples exactly, non-numbers and out-of-range ones too.
const Size sizes[] = {{1, 1, 3}, {1, 1, 4}, {37, 1, 3}, {1, 29, 4}, {640, 480, 3}, {3000, 70, 4}};

TEST_F(WideWriter, SixteenBitPngHoldsTheQuantisedSamples) {
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                 std::to_string(s.channels));
    const FloatImagePtr image = gradient(s.width, s.height, s.channels);
    const std::string file = path("wide.png");
    std::string reason = "unset";
    ASSERT_TRUE(writePng16(image.get(), file.c_str(), nullptr, {}, &reason));
    EXPECT_EQ(reason, "");
    const PngRead back = readPng16(file);
    ASSERT_TRUE(back.read);
    EXPECT_EQ(back.width, s.width);
    EXPECT_EQ(back.height, s.height);
    EXPECT_EQ(back.colourType, s.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(back.samples, wordsOf(*image));
  }
}

TEST(SampleWord, RoundsAndClamps) {
  const struct {
    float v;
    uint16_t word;
  } cases[] = {{0.0f, 0},         {-3.0f, 0},        {1.0f, 65535},        {7.5f, 65535},
               {0.5f, 32768},     {1.0f / 65535, 1}, {0.4999f / 65535, 0}, {std::nanf(""), 65535},
               {INFINITY, 65535}, {-INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(wordOfSample(c.v), c.word) << c.v;
}

TEST_F(WideWriter, TiffHoldsTheSamplesAtEitherDepth) {
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                 std::to_string(s.channels));
    const FloatImagePtr image = gradient(s.width, s.height, s.channels);
    PictureGuard picture(toPicture(image.get()));
    const std::string eight = path("eight.tif"), sixteen = path("sixteen.tiff");
    ASSERT_TRUE(writeTiff(picture.get(), eight.c_str(), nullptr));
    ASSERT_TRUE(writeTiff16(image.get(), sixteen.c_str(), nullptr));
    const struct {
      const std::string& file;
      uint16_t bits;
      std::vector<uint16_t> samples;
    } files[] = {{eight, 8, bytesOf(picture.get())}, {sixteen, 16, wordsOf(*image)}};
    for (const auto& f : files) {
      const TiffRead back = readTiff(f.file);
      ASSERT_TRUE(back.read);
      EXPECT_EQ(back.width, uint32_t(s.width));
      EXPECT_EQ(back.height, uint32_t(s.height));
      EXPECT_EQ(back.bits, f.bits);
      EXPECT_EQ(back.channels, s.channels);
      EXPECT_EQ(back.compression, COMPRESSION_ADOBE_DEFLATE);
      EXPECT_EQ(back.extra, s.channels == 4 ? EXTRASAMPLE_UNASSALPHA : 0);
      EXPECT_EQ(back.samples, f.samples);
    }
  }
}

// The camera data: in the TIFF, IFD0's words in the image's directory and the Exif entries
// in a directory of its own that libtiff and exiftool find; in the 16-bit PNG an eXIf chunk.
TEST_F(WideWriter, CameraDataIsKeptWhereReadersLook) {
  const FloatImagePtr image = gradient(40, 30, 3);
  PictureGuard picture(toPicture(image.get()));
  const EmbeddedData camera = testfiles::metadataOf(testfiles::cameraExif());
  const std::string eight = path("camera8.tif"), sixteen = path("camera16.tif");
  const std::string png = path("camera16.png");
  ASSERT_TRUE(writeTiff(picture.get(), eight.c_str(), nullptr, camera));
  ASSERT_TRUE(writeTiff16(image.get(), sixteen.c_str(), nullptr, camera));
  ASSERT_TRUE(writePng16(image.get(), png.c_str(), nullptr, camera));
  for (const std::string& file : {eight, sixteen}) {
    SCOPED_TRACE(file);
    const TiffRead back = readTiff(file);
    ASSERT_TRUE(back.read);
    EXPECT_EQ(back.make, testfiles::cameraMake);
    EXPECT_EQ(back.dateTimeOriginal, testfiles::cameraTime);
#ifndef _WIN32
    testfiles::expectCameraTagsRead(file);
#endif
  }
#ifndef _WIN32
  testfiles::expectCameraTagsRead(png);
  if (testfiles::hasTool("exiftool")) {
    EXPECT_EQ(testfiles::commandOutput("exiftool -s3 -ExifIFD:DateTimeOriginal '" + eight + "'"),
              std::string(testfiles::cameraTime) + "\n");
  }
#endif
  // Damaged camera data is left out, the picture written all the same.
  const EmbeddedData damaged = testfiles::metadataOf({'M', 'M', 0, 42, 0, 0, 0xFF, 0xFF});
  ASSERT_TRUE(writeTiff(picture.get(), eight.c_str(), nullptr, damaged));
  const TiffRead back = readTiff(eight);
  EXPECT_TRUE(back.read);
  EXPECT_EQ(back.make, "");
}

#ifndef _WIN32
// A camera's entries of every form (text, SHORT, RATIONAL and SRATIONAL, UNDEFINED, the GPS
// directory's BYTEs and fractions, a four-fraction array) read back from a TIFF, at either
// depth, as exiftool reads them from the PNG that carries the block as it came. libtiff
// keeps the fractions of an array as floats: those come back within a float's precision.
TEST_F(WideWriter, EveryFormOfCameraEntryReadsBackAsFromThePng) {
  if (!testfiles::hasTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const std::string photo = path("camera.jpg");
  std::filesystem::copy_file(testfiles::dataDir + "photo.jpg", photo);
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Testmaker -Model=T1 "
                         "'-Artist=A. Person' '-Copyright=(c) 2026' -ExposureTime=1/125 "
                         "-FNumber=2.8 -ISO=200 -FocalLength=35 '-UserComment=hello there' "
                         "'-LensModel=Lens 35' -ExposureCompensation=-0.7 -SubSecTimeOriginal=42 "
                         "'-DateTimeOriginal=2026:12:20 10:11:12' -GPSLatitude=48.8566 "
                         "-GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E "
                         "-GPSAltitude=35.5 -GPSVersionID=2.3.0.0 '-LensInfo=24 70 2.8 2.8' '" +
                         photo + "'")
                            .c_str()),
            0);
  const Bytes bytes = read(photo);
  DecodeReport report;
  PictureGuard picture(decodePicture(pictureJpeg, bytes.data(), bytes.size(), UINT64_MAX, &report));
  ASSERT_NE(picture.get(), nullptr);
  const FloatImagePtr image = gradient(picture.get()->w(), picture.get()->h(), 3);
  const std::string png = path("camera.png"), eight = path("eight.tif"), sixteen = path("16.tif");
  ASSERT_TRUE(writePng(picture.get(), png.c_str(), nullptr, report.metadata));
  ASSERT_TRUE(writeTiff(picture.get(), eight.c_str(), nullptr, report.metadata));
  ASSERT_TRUE(writeTiff16(image.get(), sixteen.c_str(), nullptr, report.metadata));
  const std::string tags =
      "-Make -Model -Artist -Copyright -ExposureTime -FNumber -ISO -FocalLength -UserComment "
      "-LensModel -ExposureCompensation -SubSecTimeOriginal -DateTimeOriginal -ExifVersion "
      "-GPSLatitude -GPSLatitudeRef -GPSLongitude -GPSAltitude -GPSVersionID";
  const auto said = [&](const std::string& file) {
    return testfiles::commandOutput("exiftool -s " + tags + " '" + file + "'");
  };
  const std::string expected = said(png);
  EXPECT_NE(expected.find("ExposureTime                    : 1/125"), std::string::npos)
      << expected;
  EXPECT_NE(expected.find("GPSVersionID                    : 2.3.0.0"), std::string::npos);
  EXPECT_EQ(said(eight), expected);
  EXPECT_EQ(said(sixteen), expected);
  for (const std::string& file : {eight, sixteen}) {
    const std::string lens = testfiles::commandOutput("exiftool -s3 -n -LensInfo '" + file + "'");
    double values[4] = {};
    ASSERT_EQ(std::sscanf(lens.c_str(), "%lf %lf %lf %lf", &values[0], &values[1], &values[2],
                          &values[3]),
              4)
        << lens;
    const double wanted[4] = {24, 70, 2.8, 2.8};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(values[i], wanted[i], 1e-6) << file;
  }
}
#endif

TEST_F(WideWriter, TiffProgressStartsAtZeroAndNeverReachesAll) {
  const testfiles::ProgressCase cases[] = {
      {1, 1, "Saving in progress ... ( 0.00 % )"},
      {2, 2, "Saving in progress ... ( 50.00 % )"},
      {4000, 50, "Saving in progress ... ( 98.00 % )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const FloatImagePtr image = gradient(8, c.steps, 4);
    std::vector<std::string> texts;
    ASSERT_TRUE(writeTiff16(image.get(), path("p.tif").c_str(),
                            [&](const char* text) { texts.push_back(text); }));
    testfiles::expectProgressTexts(texts, c);
  }
}

TEST_F(WideWriter, RefusedInputsWriteNothing) {
  const FloatImagePtr good = gradient(4, 4, 3);
  const FloatImagePtr grey = gradient(4, 4, 1);
  FloatImage empty;
  PictureGuard picture(toPicture(good.get()));
  const std::string target = path("x.tif");
  std::string reason;
  EXPECT_FALSE(writeTiff16(nullptr, target.c_str(), nullptr, {}, &reason));
  EXPECT_EQ(reason, "no picture to write");
  EXPECT_FALSE(writePng16(&empty, target.c_str(), nullptr, {}, &reason));
  EXPECT_EQ(reason, "no picture to write");
  EXPECT_FALSE(writeTiff16(grey.get(), target.c_str(), nullptr, {}, &reason));
  EXPECT_EQ(reason, "only RGB and RGBA pictures are written");
  EXPECT_FALSE(writePng16(grey.get(), target.c_str(), nullptr, {}, &reason));
  EXPECT_EQ(reason, "only RGB and RGBA pictures are written");
  EXPECT_FALSE(writeTiff(picture.get(), "", nullptr, {}, &reason));
  EXPECT_EQ(reason, "no file name");
  EXPECT_FALSE(writePng16(good.get(), nullptr, nullptr, {}, &reason));
  EXPECT_EQ(reason, "no file name");
  EXPECT_TRUE(entries().empty());
}

// A failure outside the writer returns false with the system's reason; the old file stays.
TEST_F(WideWriter, FailuresSayWhyAndKeepTheOldFile) {
  const FloatImagePtr image = gradient(4, 4, 4);
  PictureGuard picture(toPicture(image.get()));
  std::filesystem::create_directory(dir / "taken");
  const std::function<bool(const char*, std::string&)> writers[] = {
      [&](const char* file, std::string& reason) {
        return writePng16(image.get(), file, nullptr, {}, &reason);
      },
      [&](const char* file, std::string& reason) {
        return writeTiff(picture.get(), file, nullptr, {}, &reason);
      },
      [&](const char* file, std::string& reason) {
        return writeTiff16(image.get(), file, nullptr, {}, &reason);
      },
  };
  for (const auto& writer : writers) {
    std::string reason;
    EXPECT_FALSE(writer(path("missing/out.tif").c_str(), reason));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_FALSE(writer(path("taken").c_str(), reason));
    EXPECT_EQ(reason, "Is a directory");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

#ifndef _WIN32
// On a full file system the write fails with its words and the old file stays whole.
TEST_F(WideWriter, FullFileSystemKeepsTheOldFile) {
  const testfiles::SmallFileSystem full(dir / "full", "1m");
  if (!full.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
  // Noise deflates badly: far more than a megabyte at 16 bits.
  FloatImagePtr image = newFloatImage(700, 700, 3);
  uint32_t seed = 1;
  for (size_t i = 0; i < image->sampleCount(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    image->pixels[i] = float(seed >> 8) / float(1 << 24);
  }
  PictureGuard picture(toPicture(image.get()));
  const Bytes old(100, 'o');
  const struct {
    const char* name;
    std::function<bool(const char*, std::string&)> write;
  } cases[] = {
      {"full/a.png",
       [&](const char* file, std::string& reason) {
         return writePng16(image.get(), file, nullptr, {}, &reason);
       }},
      {"full/a.tif",
       [&](const char* file, std::string& reason) {
         return writeTiff(picture.get(), file, nullptr, {}, &reason);
       }},
      {"full/b.tif",
       [&](const char* file, std::string& reason) {
         return writeTiff16(image.get(), file, nullptr, {}, &reason);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = write(c.name, old);
    std::string reason;
    EXPECT_FALSE(c.write(target.c_str(), reason));
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_EQ(read(target), old);
  }
}
#endif

}  // namespace
