// Tests of the JPEG writer: the files decode close to the source at each quality, are
// baseline 4:2:0, carry the camera data as given, report progress and fail cleanly.
#include "codecs/jpeg_reader.h"
#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "tests/codecs_test_files.h"
#include "tests/jpeg_fixture.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testfiles::Bytes;
using JpegWriter = testfiles::TempFolder;

struct Segment {
  unsigned char marker;
  Bytes data;  // without the length
};

// The marker segments from SOI up to the first SOS, read as a viewer walks them.
std::vector<Segment> headerSegments(const Bytes& file) {
  std::vector<Segment> segments;
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return segments;
  for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
    const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) break;
    const auto data = file.begin() + long(at) + 4;
    segments.push_back({file[at + 1], Bytes(data, data + long(length) - 2)});
    if (file[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

std::vector<int> markerOrder(const Bytes& file) {
  std::vector<int> order;
  for (const Segment& s : headerSegments(file)) order.push_back(s.marker);
  return order;
}

// The APP1 segments' data.
std::vector<Bytes> app1Segments(const Bytes& file) {
  std::vector<Bytes> found;
  for (const Segment& s : headerSegments(file))
    if (s.marker == 0xE1) found.push_back(s.data);
  return found;
}

Bytes exifSegment(const Bytes& tiff) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  testfiles::append(out, tiff);
  return out;
}

// The frame as libjpeg reads the header.
struct Frame {
  bool read = false;
  int width = 0, height = 0, components = 0;
  bool progressive = true;
  std::string sampling;  // "2x2,1x1,1x1"
};

struct FrameErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void leaveFrame(j_common_ptr info) {
  std::longjmp(reinterpret_cast<FrameErrors*>(info->err)->jump, 1);
}

struct FrameSession {
  jpeg_decompress_struct info;
  FrameErrors errors;
};

bool readFrameInto(FrameSession& s, const Bytes& file, Frame& frame) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.info);
  jpeg_mem_src(&s.info, const_cast<unsigned char*>(file.data()),
               static_cast<unsigned long>(file.size()));
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return false;
  frame.width = int(s.info.image_width);
  frame.height = int(s.info.image_height);
  frame.components = s.info.num_components;
  frame.progressive = s.info.progressive_mode != 0;
  for (int i = 0; i < s.info.num_components; ++i) {
    if (i) frame.sampling += ",";
    frame.sampling += std::to_string(s.info.comp_info[i].h_samp_factor) + "x" +
                      std::to_string(s.info.comp_info[i].v_samp_factor);
  }
  return true;
}

Frame frameOf(const Bytes& file) {
  FrameSession s{};
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = leaveFrame;
  Frame frame;
  frame.read = readFrameInto(s, file, frame);
  jpeg_destroy_decompress(&s.info);
  return frame;
}

// Smooth ramps a JPEG keeps well, every channel at its own level (alpha too, which is left
// out): a channel taken from the wrong place shows at any size.
Fl_RGB_Image* smoothPicture(int width, int height, int depth) {
  Fl_RGB_Image* picture = newPicture(unsigned(width), unsigned(height), unsigned(depth));
  unsigned char* p = mutablePixelsOf(picture);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char pixel[4] = {uint8_t(40 + x * 170 / width),
                                      uint8_t(220 - y * 150 / height),
                                      uint8_t(110 + (x + y) * 60 / (width + height)), 7};
      for (int c = 0; c < depth; ++c) *p++ = pixel[c];
    }
  return picture;
}

// The mean absolute difference over the RGB channels of the source and the decoded RGB.
double meanError(const Fl_RGB_Image* source, const Fl_RGB_Image* decoded) {
  const size_t pixels = size_t(source->w()) * size_t(source->h());
  const unsigned char* a = pixelsOf(source);
  const unsigned char* b = pixelsOf(decoded);
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 3; ++c)
      sum += std::abs(int(a[i * size_t(source->d()) + c]) - int(b[i * 3 + c]));
  return sum / double(pixels * 3);
}

Fl_RGB_Image* decoded(const Bytes& file) {
  DecodeReport report;
  Fl_RGB_Image* picture = decodeJpeg(file.data(), file.size(), UINT64_MAX, report);
  EXPECT_FALSE(report.damaged);
  return picture;
}

#ifndef _WIN32
std::string identified(const std::string& format, const std::string& file) {
  return testfiles::commandOutput("identify -format '" + format + "' '" + file + "' 2>/dev/null");
}
#endif

// Sizes down to one pixel, single rows and columns, RGB and RGBA (its alpha left out), at
// qualities from the lowest to the highest: baseline 4:2:0 files of the picture's size whose
// pixels stay close, closer as the quality rises.
TEST_F(JpegWriter, FilesDecodeCloseToTheSourceAtEachQuality) {
  const struct {
    int width, height, depth;
  } pictures[] = {{1, 1, 3},    {1, 1, 4},    {17, 9, 3},   {33, 17, 4},
                  {1000, 1, 3}, {1, 1000, 4}, {640, 480, 3}};
  const struct {
    int quality;
    double meanError;  // the largest mean error allowed
  } qualities[] = {{1, 40}, {50, 8}, {defaultJpegQuality, 4}, {100, 2.5}};
  for (const auto& p : pictures) {
    PictureGuard source(smoothPicture(p.width, p.height, p.depth));
    for (const auto& q : qualities) {
      SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + "x" +
                   std::to_string(p.depth) + " q" + std::to_string(q.quality));
      const std::string file = path("q.jpg");
      ASSERT_TRUE(writeJpeg(source.get(), file.c_str(), q.quality, nullptr));
      const Bytes bytes = read(file);
      ASSERT_GE(bytes.size(), 4u);
      EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0xFF, 0xD9}));
      EXPECT_EQ(markerOrder(bytes).front(), 0xE0);  // JFIF
      const Frame frame = frameOf(bytes);
      ASSERT_TRUE(frame.read);
      EXPECT_EQ(frame.width, p.width);
      EXPECT_EQ(frame.height, p.height);
      EXPECT_EQ(frame.components, 3);
      EXPECT_EQ(frame.sampling, "2x2,1x1,1x1");
      EXPECT_FALSE(frame.progressive);
      PictureGuard back(decoded(bytes));
      ASSERT_NE(back.get(), nullptr);
      ASSERT_EQ(back.get()->w(), p.width);
      ASSERT_EQ(back.get()->h(), p.height);
      EXPECT_LE(meanError(source.get(), back.get()), q.meanError);
#ifndef _WIN32
      if (testfiles::hasTool("identify")) {
        EXPECT_EQ(identified("%m %w %h %Q", file), "JPEG " + std::to_string(p.width) + " " +
                                                       std::to_string(p.height) + " " +
                                                       std::to_string(q.quality));
        EXPECT_EQ(identified("%[jpeg:sampling-factor]", file), "2x2,1x1,1x1");
        EXPECT_EQ(identified("%[interlace]", file), "None");
      }
#endif
    }
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"q.jpg"});
}

// The camera data right after JFIF's APP0 as "Exif\0\0" and exactly the bytes given, up to
// the largest block one segment holds; a larger one is left out and the picture still written.
TEST_F(JpegWriter, CameraDataGoesIntoOneApp1SegmentWhenItFits) {
  const Bytes camera = testfiles::cameraExif();
  const size_t largest = 65533 - 6;
  Bytes full = camera;
  full.resize(largest, 0);  // the structure's bytes, then padding no directory points at
  Bytes over = camera;
  over.resize(largest + 1, 0);
  const struct {
    const char* name;
    Bytes exif;
    bool kept;
  } cases[] = {{"none", {}, false},
               {"camera", camera, true},
               {"largest", full, true},
               {"one over", over, false}};
  PictureGuard source(smoothPicture(40, 30, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("camera.jpg");
    ASSERT_TRUE(writeJpeg(source.get(), file.c_str(), 80, nullptr, testfiles::metadataOf(c.exif)));
    const Bytes bytes = read(file);
    const std::vector<int> order = markerOrder(bytes);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], 0xE0);
    EXPECT_EQ(order[1], c.kept ? 0xE1 : 0xDB);  // APP1, or straight on to the quantisation tables
    EXPECT_EQ(app1Segments(bytes),
              c.kept ? std::vector<Bytes>{exifSegment(c.exif)} : std::vector<Bytes>{});
    PictureGuard back(decoded(bytes));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_LE(meanError(source.get(), back.get()), 8);
#ifndef _WIN32
    if (c.kept) testfiles::expectCameraTagsRead(file);
#endif
  }
}

// Reports count written rows: 0.00 % first, then at most about 50 rising steps, never 100 %.
TEST_F(JpegWriter, ProgressStartsAtZeroAndNeverReachesAll) {
  const testfiles::ProgressCase cases[] = {
      {1, 1, "Saving in progress ... ( 0.00 % )"},
      {2, 2, "Saving in progress ... ( 50.00 % )"},
      {50, 50, "Saving in progress ... ( 98.00 % )"},
      {51, 50, "Saving in progress ... ( 98.04 % )"},
      {4000, 50, "Saving in progress ... ( 98.00 % )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    PictureGuard source(smoothPicture(8, c.steps, 4));
    std::vector<std::string> texts;
    ASSERT_TRUE(writeJpeg(source.get(), path("p.jpg").c_str(), 90,
                          [&](const char* text) { texts.push_back(text); }));
    testfiles::expectProgressTexts(texts, c);
  }
}

TEST_F(JpegWriter, RefusedInputsWriteNothing) {
  PictureGuard good(smoothPicture(4, 4, 3));
  PictureGuard grey(newPicture(4, 4, 1));
  Fl_RGB_Image empty(static_cast<const unsigned char*>(nullptr), 0, 0, 3);
  const std::string target = path("x.jpg");
  EXPECT_FALSE(writeJpeg(nullptr, target.c_str(), 90, nullptr));
  EXPECT_FALSE(writeJpeg(&empty, target.c_str(), 90, nullptr));
  EXPECT_FALSE(writeJpeg(grey.get(), target.c_str(), 90, nullptr));
  EXPECT_FALSE(writeJpeg(good.get(), nullptr, 90, nullptr));
  EXPECT_FALSE(writeJpeg(good.get(), "", 90, nullptr));
  for (int quality : {-1, 0, 101, 1000})
    EXPECT_FALSE(writeJpeg(good.get(), target.c_str(), quality, nullptr)) << quality;
  EXPECT_TRUE(entries().empty());
}

// A failure outside the writer (no folder, a folder in the way) or a size past libjpeg's 65500
// returns false with its reason and leaves the folder as it was, the old file whole.
TEST_F(JpegWriter, FailuresLeaveNoFileAndKeepTheOldOne) {
  PictureGuard source(smoothPicture(4, 4, 4));
  std::string reason;
  EXPECT_FALSE(writeJpeg(source.get(), path("missing/out.jpg").c_str(), 90, nullptr, {}, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  std::filesystem::create_directory(dir / "taken");
  write("taken/keep.txt", {'k'});
  EXPECT_FALSE(writeJpeg(source.get(), path("taken").c_str(), 90, nullptr, {}, &reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_EQ(read(path("taken/keep.txt")), Bytes{'k'});

  const Bytes old(100, 'o');
  const std::string target = write("old.jpg", old);
  PictureGuard tooWide(smoothPicture(65501, 2, 3));
  EXPECT_FALSE(writeJpeg(tooWide.get(), target.c_str(), 90, nullptr, {}, &reason));
  EXPECT_EQ(reason, "wider than JPEG allows: 65501 px; use PNG");
  EXPECT_EQ(read(target), old);
  EXPECT_EQ(entries(), (std::vector<std::string>{"old.jpg", "taken"}));
}

// Callers that know a size before the work ask first; the writer refuses the same sizes.
TEST(JpegSize, PastLibjpegsLargestSideIsRefusedWithTheSideThatIsTooLarge) {
  const struct {
    uint64_t width, height;
    const char* problem;
  } cases[] = {
      {65500, 65500, ""},
      {1, 1, ""},
      {65501, 1, "wider than JPEG allows: 65501 px; use PNG"},
      {70000, 70000, "wider than JPEG allows: 70000 px; use PNG"},
      {2, 70000, "taller than JPEG allows: 70000 px; use PNG"},
      {uint64_t(1) << 32, 2, "wider than JPEG allows: 4294967296 px; use PNG"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jpegSizeProblem(c.width, c.height), c.problem) << c.width << " x " << c.height;
}

TEST_F(JpegWriter, ReplacesAnExistingFile) {
  const std::string target = write("photo.jpg", Bytes(5000, 'o'));
  PictureGuard source(smoothPicture(30, 20, 3));
  ASSERT_TRUE(writeJpeg(source.get(), target.c_str(), 75, nullptr));
  const Bytes bytes = read(target);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0xFF, 0xD8, 0xFF}));
  PictureGuard back(decoded(bytes));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back.get()->w(), 30);
  EXPECT_EQ(entries(), std::vector<std::string>{"photo.jpg"});
}

#ifndef _WIN32  // Windows has no fork and no file size limit
// libjpeg's own writes fail past the limit: the error comes back as false, the old file stays.
TEST_F(JpegWriter, FullDiskKeepsTheOldFile) {
  const Bytes old(100, 'o');
  const std::string target = write("result.jpg", old);
  PictureGuard source(smoothPicture(400, 400, 3));  // far more than the limit at quality 100
  EXPECT_FALSE(testfiles::succeedsUnderFileLimit(
      [&] {
        std::string reason;
        return writeJpeg(source.get(), target.c_str(), 100, nullptr, {}, &reason) ||
               reason != "File too large";
      },
      4096))
      << "the write reported success, or not libjpeg's failed write";
  EXPECT_EQ(read(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"result.jpg"});
}
#endif

}  // namespace
