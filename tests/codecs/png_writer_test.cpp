// The PNG writer: round trips through three readers, progress, striped files exact at every
// thread count, camera data, and replacing files only when complete.
#include "tests/codecs/codecs_fixtures.h"
#include "codecs/png_writer.h"
#include "platform/safe_write.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <FL/Fl_PNG_Image.H>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace {

using namespace codecsfixtures;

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
