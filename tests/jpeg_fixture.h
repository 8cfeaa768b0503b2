// JPEG files built in code with libjpeg, for the picture-file tests and benchmarks: any
// size, colour space, progressive or baseline, with or without chroma subsampling, with or
// without an ICC profile.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>  // first: libjpeg's INT32 typedef clashes with a later one
#endif
#include <jpeglib.h>

namespace testfiles {

struct JpegLayout {
  int width = 16;
  int height = 16;
  int components = 3;
  J_COLOR_SPACE space = JCS_RGB;
  bool progressive = false;
  bool adobeMarker = true;  // CMYK only: whether the file says its ink is inverted
  int quality = 98;
  // Off by default: the decoder's smooth upsampling would blend the edges of test blocks.
  bool subsampledChroma = false;
};

// A camera-like JPEG of the given size: quality 90, chroma at half resolution.
inline JpegLayout cameraLayout(int width, int height) {
  JpegLayout layout;
  layout.width = width;
  layout.height = height;
  layout.quality = 90;
  layout.subsampledChroma = true;
  return layout;
}

// Pixels: width × height × components bytes, rows packed. A profile that is not empty goes
// into APP2 segments.
inline std::vector<unsigned char> encodeJpeg(const JpegLayout& s,
                                             const std::vector<unsigned char>& pixels,
                                             const std::vector<unsigned char>& iccProfile = {}) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(s.width);
  info.image_height = JDIMENSION(s.height);
  info.input_components = s.components;
  info.in_color_space = s.space;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, s.space == JCS_RGB ? JCS_YCbCr : s.space);
  if (s.space == JCS_CMYK) info.write_Adobe_marker = s.adobeMarker;
  jpeg_set_quality(&info, s.quality, TRUE);
  if (!s.subsampledChroma) {
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
  }
  if (s.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  if (!iccProfile.empty())
    jpeg_write_icc_profile(&info, iccProfile.data(), unsigned(iccProfile.size()));
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels.data()) +
                   size_t(info.next_scanline) * size_t(s.width) * size_t(s.components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<unsigned char> file(out, out + size);
  std::free(out);
  return file;
}

}  // namespace testfiles
