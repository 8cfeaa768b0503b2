// High-range test files made in memory: TIFFs of any layout written with libtiff, 16-bit PNGs
// with libpng, and the samples they hold (a smooth gradient, or a photo spread to 16 bits).
#pragma once

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace widefixtures {

using Bytes = std::vector<unsigned char>;

// A file libtiff writes into memory, seeking and reading back as it goes.
struct MemoryFile {
  Bytes bytes;
  uint64_t position = 0;
};

inline tmsize_t memoryRead(thandle_t h, void* out, tmsize_t size) {
  MemoryFile& f = *static_cast<MemoryFile*>(h);
  const uint64_t count = f.position >= f.bytes.size()
                             ? 0
                             : std::min<uint64_t>(uint64_t(size), f.bytes.size() - f.position);
  if (count > 0) std::memcpy(out, f.bytes.data() + f.position, size_t(count));
  f.position += count;
  return tmsize_t(count);
}

inline tmsize_t memoryWrite(thandle_t h, void* data, tmsize_t size) {
  MemoryFile& f = *static_cast<MemoryFile*>(h);
  if (f.bytes.size() < f.position + uint64_t(size)) f.bytes.resize(size_t(f.position + size));
  std::memcpy(f.bytes.data() + f.position, data, size_t(size));
  f.position += uint64_t(size);
  return size;
}

inline toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
  MemoryFile& f = *static_cast<MemoryFile*>(h);
  const uint64_t from = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.bytes.size() : 0;
  f.position = from + offset;
  return f.position;
}

inline int memoryClose(thandle_t) { return 0; }
inline toff_t memorySize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
inline int memoryMap(thandle_t, void**, toff_t*) { return 0; }
inline void memoryUnmap(thandle_t, void*, toff_t) {}

// How a TIFF stores its first page.
struct TiffLayout {
  uint32_t width = 37;  // not a multiple of a tile, so edge tiles overhang
  uint32_t height = 29;
  int bits = 8;        // 8, 16 (unsigned) or 32 (float)
  int colours = 3;     // 1 grey, 3 RGB
  bool alpha = false;  // one extra sample, unassociated
  bool tiled = false;  // 16 × 16 tiles, else strips of rowsPerStrip rows
  uint32_t rowsPerStrip = 5;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = 0;  // 0: none written
  bool separate = false;   // planar configuration 2
  bool bigEndian = false;
  bool ycbcr = false;
  bool directoryFirst = false;  // the directory before the pixels, so a cut loses pixels only  //
                                // JPEG only: stored as YCbCr, as cameras and scanners store it
  uint16_t orientation = 0;     // 0: none written
  std::vector<unsigned char> profile;  // the ICC profile, when not empty
  int samples() const { return colours + (alpha ? 1 : 0); }
  size_t sampleCount() const { return size_t(width) * height * size_t(samples()); }
};

// A libtiff handle writing into memory, its messages kept off the standard error.
inline TIFF* openForWriting(MemoryFile& file, bool bigEndian) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return TIFFClientOpen("fixture", bigEndian ? "wb" : "wl", &file, memoryRead, memoryWrite,
                        memorySeek, memoryClose, memorySize, memoryMap, memoryUnmap);
}

inline void setLayout(TIFF* tiff, const TiffLayout& l) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(l.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
               uint16_t(l.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(l.samples()));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               uint16_t(l.colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               uint16_t(l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
  if (l.compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
  if (l.ycbcr) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_YCBCR));
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (l.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, l.predictor);
  if (l.alpha) {
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
  }
  if (l.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, l.orientation);
  if (!l.profile.empty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(l.profile.size()), l.profile.data());
  if (l.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(16));
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(16));
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
  }
}

// The samples of one plane (or all of them, interleaved) of the unit whose first pixel is
// (x0, y0), w × h pixels, edge pixels beyond the picture repeated as zeros.
inline Bytes unitBytes(const TiffLayout& l, const unsigned char* samples, uint32_t x0, uint32_t y0,
                       uint32_t w, uint32_t h, int plane) {
  const size_t sampleBytes = size_t(l.bits / 8);
  const int perPixel = plane < 0 ? l.samples() : 1;
  Bytes out(size_t(w) * h * size_t(perPixel) * sampleBytes, 0);
  for (uint32_t y = 0; y < h && y0 + y < l.height; ++y)
    for (uint32_t x = 0; x < w && x0 + x < l.width; ++x)
      for (int s = 0; s < perPixel; ++s) {
        const size_t from = ((size_t(y0 + y) * l.width + x0 + x) * size_t(l.samples()) +
                             size_t(plane < 0 ? s : plane)) *
                            sampleBytes;
        const size_t to = ((size_t(y) * w + x) * size_t(perPixel) + size_t(s)) * sampleBytes;
        std::memcpy(out.data() + to, samples + from, sampleBytes);
      }
  return out;
}

// Writes the strips or tiles of a page whose fields are set: samples interleaved, row after
// row, each in the host's form (uint8_t, uint16_t or float as the bits say).
inline bool writeUnits(TIFF* tiff, const TiffLayout& l, const void* pixels) {
  const unsigned char* samples = static_cast<const unsigned char*>(pixels);
  const int planes = l.separate ? l.samples() : 1;
  const uint32_t unitWidth = l.tiled ? 16 : l.width;
  const uint32_t unitHeight = l.tiled ? 16 : l.rowsPerStrip;
  for (int plane = 0; plane < planes; ++plane)
    for (uint32_t y = 0; y < l.height; y += unitHeight)
      for (uint32_t x = 0; x < l.width; x += unitWidth) {
        const uint32_t rows = l.tiled ? unitHeight : std::min(unitHeight, l.height - y);
        Bytes unit = unitBytes(l, samples, x, y, unitWidth, rows, l.separate ? plane : -1);
        const uint16_t p = uint16_t(plane);
        const tmsize_t done = l.tiled
                                  ? TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, p),
                                                         unit.data(), tmsize_t(unit.size()))
                                  : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, p),
                                                          unit.data(), tmsize_t(unit.size()));
        if (done < 0) return false;
      }
  return true;
}

inline bool writePage(TIFF* tiff, const TiffLayout& l, const void* pixels) {
  setLayout(tiff, l);
  return writeUnits(tiff, l, pixels);
}

// A TIFF of one page, or of several (each page's samples in turn, the same layout), empty
// when libtiff refuses.
inline Bytes tiffFile(const TiffLayout& l, const std::vector<const void*>& pages) {
  MemoryFile file;
  TIFF* tiff = openForWriting(file, l.bigEndian);
  if (!tiff) return {};
  if (l.directoryFirst) {
    // The strip tables are written at their place once the strips are.
    setLayout(tiff, l);
    TIFFDeferStrileArrayWriting(tiff);
    TIFFWriteCheck(tiff, l.tiled, "fixture");
    const bool written = TIFFWriteDirectory(tiff) && TIFFSetDirectory(tiff, 0) &&
                         writeUnits(tiff, l, pages.front()) && TIFFForceStrileArrayWriting(tiff);
    TIFFClose(tiff);
    return written ? file.bytes : Bytes{};
  }
  bool written = true;
  for (const void* page : pages)
    written = written && writePage(tiff, l, page) && TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return written ? file.bytes : Bytes{};
}

inline Bytes tiffFile(const TiffLayout& l, const void* samples) {
  return tiffFile(l, std::vector<const void*>{samples});
}

// A smooth gradient across the picture in each sample, on the scale 0 … top, every sample
// distinct from its neighbours' in the low bits; alpha (the last sample) a ramp of its own.
inline std::vector<double> gradient(const TiffLayout& l, double top = 1.0) {
  std::vector<double> samples(l.sampleCount());
  const int n = l.samples();
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x)
      for (int s = 0; s < n; ++s) {
        const double across = (double(x) + 0.37 * s) / l.width;
        const double down = (double(y) + 0.11 * s) / l.height;
        const double v = (s == l.colours) ? 0.2 + 0.8 * down : (0.7 * across + 0.3 * down);
        samples[(size_t(y) * l.width + x) * size_t(n) + size_t(s)] = s == l.colours ? v : v * top;
      }
  return samples;
}

inline std::vector<uint8_t> asBytes(const std::vector<double>& v) {
  std::vector<uint8_t> out;
  for (double s : v) out.push_back(uint8_t(std::clamp(s, 0.0, 1.0) * 255.0 + 0.5));
  return out;
}

inline std::vector<uint16_t> asWords(const std::vector<double>& v) {
  std::vector<uint16_t> out;
  for (double s : v) out.push_back(uint16_t(std::clamp(s, 0.0, 1.0) * 65535.0 + 0.5));
  return out;
}

inline std::vector<float> asFloats(const std::vector<double>& v) {
  return std::vector<float>(v.begin(), v.end());
}

// A 16-bit PNG (grey, grey + alpha, RGB or RGBA by the channel count) of the samples, with
// a tRNS chunk naming the transparent colour when one is given (grey: one value, RGB: three).
inline void appendPng(png_structp png, png_bytep data, size_t length) {
  Bytes& out = *static_cast<Bytes*>(png_get_io_ptr(png));
  out.insert(out.end(), data, data + length);
}
inline void flushPng(png_structp) {}

inline Bytes png16(uint32_t width, uint32_t height, int channels,
                   const std::vector<uint16_t>& samples, bool interlaced = false,
                   const std::vector<uint16_t>& transparent = {}) {
  static const int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                               PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  Bytes rows;
  for (uint16_t v : samples) rows.insert(rows.end(), {uint8_t(v >> 8), uint8_t(v)});
  std::vector<png_bytep> pointers;
  for (uint32_t y = 0; y < height; ++y)
    pointers.push_back(rows.data() + size_t(y) * width * size_t(channels) * 2);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendPng, flushPng);
  png_set_IHDR(png, info, width, height, 16, types[channels],
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color_16 colour{};
  if (transparent.size() == 1) colour.gray = transparent[0];
  if (transparent.size() == 3)
    colour.red = transparent[0], colour.green = transparent[1], colour.blue = transparent[2];
  if (!transparent.empty()) png_set_tRNS(png, info, nullptr, 0, &colour);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace widefixtures
