// JPEG decoding with libjpeg from a buffer of known length, with an error manager that
// hands failures back to the caller instead of ending the process.
#include "codecs/jpeg_reader.h"

#include "imaging/image.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void leaveOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// libjpeg would print warnings such as a premature end of data; the program prints nothing.
void stayQuiet(j_common_ptr) {}

// Everything the long jump may leave behind lives here, outside the jumping frame.
struct JpegSession {
  jpeg_decompress_struct info;
  JpegErrors errors;
  Fl_RGB_Image* picture;
  unsigned char* cmykRow;
};

// Adobe writes CMYK inverted (0 is full ink); other writers store plain ink amounts.
void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x) {
    const unsigned char* in = cmyk + 4 * x;
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (unsigned c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? in[c] : 255u - in[c];
      rgb[3 * x + c] = static_cast<unsigned char>((ink * k + 127) / 255);
    }
  }
}

// The only frame libjpeg jumps out of; it holds no object with a destructor.
bool decodeInto(JpegSession& s, const unsigned char* buffer, size_t length) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.info);
  jpeg_mem_src(&s.info, buffer, static_cast<unsigned long>(length));
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return false;
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // Refuse sizes no picture can hold before libjpeg allocates its own buffers for them.
  if (pictureBytes(s.info.image_width, s.info.image_height, 3) == 0) return false;
  jpeg_start_decompress(&s.info);
  if (s.info.output_components != (cmyk ? 4 : 3)) return false;
  const unsigned width = s.info.output_width;
  s.picture = newPicture(width, s.info.output_height, 3);
  if (!s.picture) return false;
  if (cmyk) s.cmykRow = new unsigned char[size_t(width) * 4];
  unsigned char* pixels = mutablePixelsOf(s.picture);
  while (s.info.output_scanline < s.info.output_height) {
    unsigned char* row = pixels + size_t(s.info.output_scanline) * width * 3;
    JSAMPROW target = cmyk ? s.cmykRow : row;
    if (jpeg_read_scanlines(&s.info, &target, 1) != 1) return false;
    if (cmyk) cmykToRgb(s.cmykRow, row, width, s.info.saw_Adobe_marker);
  }
  return true;
}

}  // namespace

Fl_RGB_Image* decodeJpeg(const unsigned char* buffer, size_t length) {
  if (!buffer || length == 0) return nullptr;
  JpegSession s{};
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = leaveOnError;
  s.errors.base.output_message = stayQuiet;
  const bool decoded = decodeInto(s, buffer, length);
  jpeg_destroy_decompress(&s.info);
  delete[] s.cmykRow;
  if (!decoded) releaseImage(s.picture);
  return s.picture;
}
