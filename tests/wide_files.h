// For the tests of high-range files: 16-bit PNG and TIFF files read back with libpng and
// libtiff as other programs read them, and a 16-bit PNG fixture written with libpng.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testfiles {

// A 16-bit PNG as libpng reads it: the size, colour type and the samples in the machine's order.
struct PngRead {
  bool read = false;
  int width = 0, height = 0, depth = 0, colourType = 0;
  std::vector<uint16_t> samples;
};

struct PngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE* file = nullptr;
};

inline bool readPngInto(PngSession& s, PngRead& out) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  png_read_info(s.png, s.info);
  out.width = int(png_get_image_width(s.png, s.info));
  out.height = int(png_get_image_height(s.png, s.info));
  out.depth = png_get_bit_depth(s.png, s.info);
  out.colourType = png_get_color_type(s.png, s.info);
  if (out.depth != 16) return false;
  png_set_swap(s.png);
  const size_t rowSamples = png_get_rowbytes(s.png, s.info) / 2;
  out.samples.resize(rowSamples * size_t(out.height));
  for (int y = 0; y < out.height; ++y)
    png_read_row(s.png, reinterpret_cast<png_bytep>(&out.samples[size_t(y) * rowSamples]), nullptr);
  png_read_end(s.png, nullptr);
  return true;
}

inline PngRead readPng16(const std::string& path) {
  PngRead out;
  PngSession s;
  s.file = std::fopen(path.c_str(), "rb");
  if (!s.file) return out;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  s.info = png_create_info_struct(s.png);
  out.read = readPngInto(s, out);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  std::fclose(s.file);
  return out;
}

// A TIFF as libtiff reads its first directory, the samples widened to 16 bits.
struct TiffRead {
  bool read = false;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, channels = 0, compression = 0, extra = 0;
  std::vector<uint16_t> samples;
  std::string dateTimeOriginal;  // from the Exif directory, when there is one
  std::string make;
};

inline TiffRead readTiff(const std::string& path) {
  TiffRead out;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return out;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &out.channels);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &out.compression);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1)
    out.extra = extra[0];
  const char* make = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_MAKE, &make)) out.make = make;
  std::vector<unsigned char> row(size_t(TIFFScanlineSize(tiff)));
  const size_t rowSamples = size_t(out.width) * out.channels;
  bool whole = true;
  for (uint32_t y = 0; y < out.height && whole; ++y) {
    whole = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
    for (size_t i = 0; i < rowSamples && whole; ++i)
      out.samples.push_back(out.bits == 8 ? row[i] : reinterpret_cast<uint16_t*>(row.data())[i]);
  }
  toff_t exifAt = 0;
  if (whole && TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifAt) &&
      TIFFReadEXIFDirectory(tiff, exifAt)) {
    const char* time = nullptr;
    if (TIFFGetField(tiff, EXIFTAG_DATETIMEORIGINAL, &time)) out.dateTimeOriginal = time;
  }
  TIFFClose(tiff);
  out.read = whole;
  return out;
}

// A 16-bit RGB (or RGBA) PNG written by libpng: smooth ramps over the whole 16-bit range with
// steps no 8-bit file holds, each channel at its own slope; false when it cannot be written.
inline bool writePng16Fixture(const std::string& path, int width, int height, int channels) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<unsigned char> row(size_t(width) * size_t(channels) * 2);
  const bool written = [&] {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) {
          const uint32_t v = c == 3 ? 65535u - uint32_t(y) * 37u % 4096u
                                    : uint32_t((x * (c + 2) * 65535LL / (3 * width) +
                                                y * 65535LL / (2 * height) + c * 4099) %
                                               65536);
          row[(size_t(x) * size_t(channels) + size_t(c)) * 2] = static_cast<unsigned char>(v >> 8);
          row[(size_t(x) * size_t(channels) + size_t(c)) * 2 + 1] = static_cast<unsigned char>(v);
        }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
  }();
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

}  // namespace testfiles
