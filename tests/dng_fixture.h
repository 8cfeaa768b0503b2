// DNG files built in code with libtiff, for the camera-raw tests and the cross-platform check:
// a Bayer RGGB 16-bit mosaic of a known linear picture with the tags LibRaw develops it by.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testfiles {

// The camera of these files sees linear sRGB: its colour matrix (XYZ to camera, D65) is
// the standard XYZ-to-sRGB one, so that LibRaw's output in sRGB primaries is the picture itself.
struct DngLayout {
  uint32_t whiteLevel = 16383;  // a 14-bit sensor
  float blackLevel = 512;
  int orientation = 1;
  float neutral[3] = {1, 1, 1};  // AsShotNeutral: camera white as the camera saw it
  float exposure = 1;            // linear light × this, so 1 reaches the white level
};

// Linear light of an sRGB-encoded byte.
inline float linearOfByte(unsigned char v) {
  const double s = v / 255.0;
  return float(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
}

// The linear picture (width × height × 3 samples) of sRGB bytes.
inline std::vector<float> linearOf(const unsigned char* rgb, size_t samples) {
  std::vector<float> linear(samples);
  for (size_t i = 0; i < samples; ++i) linear[i] = linearOfByte(rgb[i]);
  return linear;
}

// The sensor's samples: red at even rows and columns, blue at odd ones, green between, each
// exposed, scaled to the black … white range, divided by the neutral's channel and clipped.
inline std::vector<uint16_t> mosaicOf(const std::vector<float>& linear, int width, int height,
                                      const DngLayout& layout) {
  std::vector<uint16_t> cfa(size_t(width) * height);
  const float range = float(layout.whiteLevel) - layout.blackLevel;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int channel = (y & 1) + (x & 1);
      const size_t at = size_t(y) * width + x;
      const float v = linear[at * 3 + channel] * layout.exposure * layout.neutral[channel];
      const float sample = layout.blackLevel + std::clamp(v, 0.0f, 1.0f) * range;
      cfa[at] = uint16_t(std::lround(sample));
    }
  return cfa;
}

// Writes the mosaic of the linear picture as a one-strip uncompressed DNG; false when libtiff
// could not.
inline bool writeDng(const std::string& path, const std::vector<float>& linear, int width,
                     int height, const DngLayout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  static const unsigned char version[4] = {1, 4, 0, 0};
  static const uint16_t repeat[2] = {2, 2};
  static const unsigned char pattern[4] = {0, 1, 1, 2};
  static const float xyzToSrgb[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                     0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(layout.orientation));
  TIFFSetField(tiff, TIFFTAG_MAKE, "Brivane");
  TIFFSetField(tiff, TIFFTAG_MODEL, "Test Sensor");
  TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Brivane Test Sensor");
  TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
  const uint32_t white = layout.whiteLevel;
  TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
  TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, &layout.blackLevel);
  TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyzToSrgb);
  TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, layout.neutral);
  std::vector<uint16_t> cfa = mosaicOf(linear, width, height, layout);
  const bool written =
      TIFFWriteEncodedStrip(tiff, 0, cfa.data(), tmsize_t(cfa.size() * sizeof(uint16_t))) >= 0;
  TIFFClose(tiff);
  return written;
}

// The DNG's bytes, written through a temporary file; empty when libtiff could not write it.
inline std::vector<unsigned char> dngBytes(const std::vector<float>& linear, int width, int height,
                                           const DngLayout& layout) {
  static int made = 0;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("brivane-dng-" + std::to_string(reinterpret_cast<uintptr_t>(&made)) + "-" +
       std::to_string(++made) + ".dng");
  std::vector<unsigned char> bytes;
  if (writeDng(path.string(), linear, width, height, layout)) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return bytes;
}

}  // namespace testfiles
