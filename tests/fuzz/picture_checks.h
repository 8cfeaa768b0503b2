// What the picture fuzz targets share: the size guard for inputs that ask for huge
// pictures, and the check that a decoded picture is well formed and readable.
#pragma once

#include "imaging/image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzsupport {

// A run-length BMP, a PNG or a JPEG of a few dozen bytes may rightly ask for a picture of
// up to maxPictureBytes, which the decoders then allocate and fill: that only meets the
// fuzzer's memory and time limits and tells nothing about bounds, so such inputs are
// skipped. The sides are read as each format's header states them, erring on the large side.
constexpr uint64_t largestPixelCount = uint64_t(1) << 16;

inline uint64_t le16(const uint8_t* p) { return uint64_t(p[0]) | uint64_t(p[1]) << 8; }
inline uint64_t be16(const uint8_t* p) { return uint64_t(p[0]) << 8 | p[1]; }
inline uint64_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
inline int64_t le32s(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(le16(p) | le16(p + 2) << 16));
}

inline bool tooLarge(uint64_t width, uint64_t height) {
  return width != 0 && height > largestPixelCount / width;
}

inline bool asksForHugePicture(const uint8_t* data, size_t size) {
  if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
    if (le32s(data + 14) < 40) return tooLarge(le16(data + 18), le16(data + 20));
    const int64_t width = le32s(data + 18);
    const int64_t height = le32s(data + 22);
    return tooLarge(uint64_t(width < 0 ? -width : width), uint64_t(height < 0 ? -height : height));
  }
  if (size >= 24 && data[12] == 'I' && data[13] == 'H' && data[14] == 'D' && data[15] == 'R')
    if (tooLarge(be32(data + 16), be32(data + 20))) return true;
  // Any start-of-frame marker counts, wherever it stands: libjpeg skips bytes to find one.
  for (size_t i = 0; i + 9 <= size; ++i) {
    const uint8_t marker = data[i + 1];
    const bool frame = data[i] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame && tooLarge(be16(data + i + 7), be16(data + i + 5))) return true;
  }
  return false;
}

// A picture handed out must have sides above 0, depth 3 or 4, a buffer of exactly that
// many bytes (every one of them is read, so AddressSanitizer sees a short buffer).
inline void checkPicture(const Fl_RGB_Image* picture) {
  if (picture->w() <= 0 || picture->h() <= 0) std::abort();
  if (picture->d() != 3 && picture->d() != 4) std::abort();
  if (picture->ld() != 0 || !pixelsOf(picture)) std::abort();
  const size_t bytes = pixelBytesOf(picture);
  if (bytes == 0) std::abort();
  const unsigned char* pixels = pixelsOf(picture);
  unsigned sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += pixels[i];
  static volatile unsigned sink;
  sink = sum;
}

}  // namespace fuzzsupport
