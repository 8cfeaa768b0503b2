// Shared by the picture-file tests: pictures built in code as each format lays them out,
// decoding from a buffer whose end is an unmapped page, and what a decoded picture holds.
#pragma once

#include "codecs/bmp.h"
#include "codecs/jpeg_reader.h"
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "tests/codecs_test_files.h"
#include "tests/jpeg_fixture.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace codecsfixtures {

namespace fs = std::filesystem;
using testfiles::append;
using testfiles::Bytes;
using testfiles::dataDir;
using testfiles::pngChunk;
using testfiles::pngOf;
using testfiles::TempFolder;
using testfiles::transparentRgbPng;

inline void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

inline void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A bitmap as a writer lays it out; fields default to a plain 1 × 1 24-bit info header.
struct Bmp {
  bool core = false;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  int32_t coloursUsed = 0;
  int32_t imageSize = 0;
  std::vector<uint32_t> words;  // 32-bit values between palette and pixels (bit-field masks)
  int32_t dataOffset = -1;      // -1: right after header, palette and words
  Bytes pixels;
};

inline Bytes build(const Bmp& b) {
  const uint32_t headerSize = b.core ? 12 : 40;
  const uint32_t entryBytes = b.core ? 3 : 4;
  const uint32_t dataStart =
      14 + headerSize + uint32_t(b.palette.size()) * entryBytes + uint32_t(b.words.size()) * 4;
  Bytes out{'B', 'M'};
  put32(out, 0);
  put32(out, 0);
  put32(out, b.dataOffset == -1 ? dataStart : uint32_t(b.dataOffset));
  put32(out, headerSize);
  if (b.core) {
    put16(out, uint16_t(b.width));
    put16(out, uint16_t(b.height));
    put16(out, 1);
    put16(out, b.bits);
  } else {
    put32(out, uint32_t(b.width));
    put32(out, uint32_t(b.height));
    put16(out, 1);
    put16(out, b.bits);
    put32(out, b.compression);
    put32(out, uint32_t(b.imageSize));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, uint32_t(b.coloursUsed));
    put32(out, 0);
  }
  for (uint32_t colour : b.palette) {
    out.insert(out.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)});
    if (!b.core) out.push_back(0);
  }
  for (uint32_t word : b.words) put32(out, word);
  append(out, b.pixels);
  const uint32_t size = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(size >> (8 * i));
  return out;
}

inline std::vector<uint32_t> paletteOf(unsigned count, uint32_t (*colour)(unsigned)) {
  std::vector<uint32_t> palette;
  for (unsigned i = 0; i < count; ++i) palette.push_back(colour(i));
  return palette;
}

inline uint32_t stepColour(unsigned i) { return (i * 10) << 16 | (i * 10 + 1) << 8 | (i * 10 + 2); }

inline Bytes rgb(uint32_t colour) {
  return {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
}

struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  int depth = 0;
  Bytes pixels;
};

inline Decoded summary(Fl_RGB_Image* picture) {
  PictureGuard guard(picture);
  if (!picture) return {};
  return {true, picture->w(), picture->h(), picture->d(), bytesOf(picture)};
}

// A picture that may come back from any decoder: null, or pixels of depth 3 or 4.
inline void expectNullOrSound(Fl_RGB_Image* picture) {
  PictureGuard guard(picture);
  if (!picture) return;
  EXPECT_GT(picture->w(), 0);
  EXPECT_GT(picture->h(), 0);
  EXPECT_TRUE(picture->d() == 3 || picture->d() == 4);
  EXPECT_NE(picture->array, nullptr);
}

// Whole pages of memory from the system, and a page closed to every access.
#ifdef _WIN32
inline size_t pageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}
inline unsigned char* mapPages(size_t size) {
  return static_cast<unsigned char*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
inline void closePage(unsigned char* page, size_t size) {
  DWORD before = 0;
  VirtualProtect(page, size, PAGE_NOACCESS, &before);
}
inline void unmapPages(unsigned char* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }
#else
inline size_t pageSize() { return size_t(sysconf(_SC_PAGESIZE)); }
inline unsigned char* mapPages(size_t size) {
  return static_cast<unsigned char*>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}
inline void closePage(unsigned char* page, size_t size) { mprotect(page, size, PROT_NONE); }
inline void unmapPages(unsigned char* base, size_t size) { munmap(base, size); }
#endif

// Bytes placed so that the first byte past them is an unmapped page: a read beyond the
// buffer faults, also inside libraries built without the sanitizer.
class GuardedBytes {
public:
  explicit GuardedBytes(const Bytes& bytes) : size_(bytes.size()) {
    const size_t page = pageSize();
    mapped_ = (bytes.size() + page - 1) / page * page + page;
    base_ = mapPages(mapped_);
    unsigned char* guard = base_ + mapped_ - page;
    closePage(guard, page);
    data_ = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { unmapPages(base_, mapped_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

private:
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
};

// A file of tests/data/codecs read as the program reads it, then decoded.
inline Decoded decodeDataFile(const std::string& name, int type, DecodeReport& report) {
  const PictureFile file = readPictureFile((dataDir + name).c_str());
  EXPECT_EQ(file.status, readOk);
  EXPECT_EQ(file.type, type);
  return summary(decodePicture(type, file.bytes.get(), file.length, UINT64_MAX, &report));
}

inline Fl_RGB_Image* decodeGuarded(int type, const Bytes& bytes, uint64_t maxPixels = UINT64_MAX,
                                   DecodeReport* report = nullptr) {
  GuardedBytes guarded(bytes);
  return decodePicture(type, guarded.data(), guarded.size(), maxPixels, report);
}

struct BmpCase {
  const char* name;
  Bytes file;
  int width;
  int height;
  int depth;
  Bytes pixels;
};

inline Bmp rle8(int width, int height, const Bytes& stream) {
  Bmp b;
  b.width = width;
  b.height = height;
  b.bits = 8;
  b.compression = 1;
  b.palette = paletteOf(4, stepColour);
  b.coloursUsed = 4;
  b.pixels = stream;
  return b;
}

inline Bytes withSignature(const Bytes& signature, size_t size) {
  Bytes bytes = signature;
  bytes.resize(size, 0x20);
  return bytes;
}

// The bitmaps of the variants test, where the seeded mutations start too.
std::vector<BmpCase> bmpCases();

using testfiles::JpegLayout;

// Flat 8 × 8 blocks so that lossy coding keeps each block's colour closely.
inline Bytes blockPixels(const JpegLayout& s) {
  Bytes pixels;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < s.components; ++c)
        pixels.push_back(uint8_t(((x / 8) * 90 + (y / 8) * 50 + c * 70) % 256));
  return pixels;
}

using testfiles::encodeJpeg;

inline Bytes encodeJpeg(const JpegLayout& s) { return encodeJpeg(s, blockPixels(s)); }

inline Bytes encodePng(png_uint_32 format, int width, int height, const Bytes& pixels,
                       const Bytes& colourMap = {}, int colours = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = format;
  image.colormap_entries = png_uint_32(colours);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0,
                            colourMap.empty() ? nullptr : colourMap.data());
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0,
                                        colourMap.empty() ? nullptr : colourMap.data()));
  out.resize(size);
  return out;
}

// A PNG as libpng's writer makes it, of any colour type, bit depth and interlacing.
struct PngLayout {
  int width = 5;
  int height = 3;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  unsigned paletteEntries = 0;
  Bytes paletteAlpha;                 // the tRNS of a palette
  std::vector<uint16_t> transparent;  // the tRNS of grey (one value) or RGB (three)
  int compression = -1;               // zlib's level; 0 stores the rows as they are
  size_t chunkBytes = 0;              // the size of each IDAT chunk; 0 is libpng's own
};

inline int channelsOf(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // grey, palette
  }
}

inline Bytes paletteColour(unsigned i) {
  return {uint8_t(i * 40 + 1), uint8_t(i * 20 + 3), uint8_t(255 - i * 10)};
}

// Samples as the format counts them (one per channel, row after row, palette indices for a
// palette), varied over the whole range of the bit depth.
inline std::vector<uint16_t> samplesOf(const PngLayout& l) {
  const size_t count = size_t(l.width) * l.height * channelsOf(l.colourType);
  std::vector<uint16_t> samples;
  for (size_t i = 0; i < count; ++i) {
    if (l.colourType == PNG_COLOR_TYPE_PALETTE)
      samples.push_back(uint16_t(i * 7 % l.paletteEntries));
    else if (l.bitDepth == 16)
      samples.push_back(uint16_t(i * 9973 + 0x1234));
    else
      samples.push_back(uint16_t((i * 37 + 11) % (1u << l.bitDepth)));
  }
  return samples;
}

// Rows packed as the file stores them: bits from the high end, 16-bit samples big-endian.
inline Bytes packedRows(const PngLayout& l, const std::vector<uint16_t>& samples) {
  const size_t perRow = size_t(l.width) * channelsOf(l.colourType);
  Bytes rows;
  for (size_t first = 0; first < samples.size(); first += perRow) {
    unsigned bits = 0, used = 0;
    for (size_t i = first; i < first + perRow; ++i) {
      const uint16_t v = samples[i];
      if (l.bitDepth == 16) {
        rows.insert(rows.end(), {uint8_t(v >> 8), uint8_t(v)});
        continue;
      }
      bits = bits << l.bitDepth | v;
      used += unsigned(l.bitDepth);
      if (used == 8) {
        rows.push_back(uint8_t(bits));
        bits = used = 0;
      }
    }
    if (used > 0) rows.push_back(uint8_t(bits << (8 - used)));
  }
  return rows;
}

inline void appendToBytes(png_structp png, png_bytep data, size_t length) {
  Bytes& out = *static_cast<Bytes*>(png_get_io_ptr(png));
  out.insert(out.end(), data, data + length);
}

inline void flushNothing(png_structp) {}

inline Bytes pngFile(const PngLayout& l, const std::vector<uint16_t>& samples) {
  Bytes out;
  Bytes rows = packedRows(l, samples);
  std::vector<png_bytep> rowPointers;
  const size_t rowBytes = rows.size() / size_t(l.height);
  for (int y = 0; y < l.height; ++y) rowPointers.push_back(rows.data() + size_t(y) * rowBytes);
  std::vector<png_color> palette;
  for (unsigned i = 0; i < l.paletteEntries; ++i) {
    const Bytes c = paletteColour(i);
    palette.push_back({c[0], c[1], c[2]});
  }
  png_color_16 colour{};
  if (l.transparent.size() == 1) colour.gray = l.transparent[0];
  if (l.transparent.size() == 3) {
    colour.red = l.transparent[0];
    colour.green = l.transparent[1];
    colour.blue = l.transparent[2];
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, appendToBytes, flushNothing);
  png_set_IHDR(png, info, png_uint_32(l.width), png_uint_32(l.height), l.bitDepth, l.colourType,
               l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!l.paletteAlpha.empty())
    png_set_tRNS(png, info, l.paletteAlpha.data(), int(l.paletteAlpha.size()), nullptr);
  if (!l.transparent.empty()) png_set_tRNS(png, info, nullptr, 0, &colour);
  if (l.compression >= 0) {
    png_set_compression_level(png, l.compression);
    png_set_filter(png, 0, PNG_FILTER_NONE);
  }
  if (l.chunkBytes > 0) png_set_compression_buffer_size(png, l.chunkBytes);
  png_write_info(png, info);
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline PngLayout pngLayout(int colourType, int bitDepth, unsigned paletteEntries = 0) {
  PngLayout l;
  l.colourType = colourType;
  l.bitDepth = bitDepth;
  l.paletteEntries = paletteEntries;
  return l;
}

}  // namespace codecsfixtures
