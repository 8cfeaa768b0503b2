// What the picture fuzz targets share: the pixel limit that the memory budget sets, and the
// check that a decoded picture is well formed, readable and agrees with its report (and its
// float samples, for the high-range formats).
#pragma once

#include "codecs/exif.h"
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "platform/memory.h"
#include "tonemap/operators.h"

#include <FL/Fl_RGB_Image.H>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzzsupport {

// A few dozen bytes may rightly ask for a huge picture. The pixels allowed are the ones the
// program allows, under the budget tools/fuzz.sh sets (256 MB), for its hungriest operator:
// a picture is refused from its header beyond them, so no input meets the fuzzer's memory
// limit, and every size the program would decode is still reached.
inline uint64_t budgetPixels() {
  static const uint64_t pixels = [] {
    uint64_t largest = 0, fixed = 0;
    for (int mode : {modeLogMapping, modeReinhard05, modeEclahe}) {
      float defaults[4] = {};
      operatorDefaults(mode, defaults);
      largest = std::max(largest, operatorBytesPerPixel(mode));
      fixed = std::max(fixed, operatorFixedBytes(mode, defaults));
    }
    return (memoryBudgetBytes() - fixed) / (4 + largest);
  }();
  return pixels;
}

// A picture handed out must have sides above 0, depth 3 or 4, a buffer of exactly that
// many bytes (every one of them is read, so AddressSanitizer sees a short buffer), the
// size its report gives (turned as its orientation says), no refusal in the report, and
// camera data that stands upright.
inline void checkPicture(const Fl_RGB_Image* picture, const DecodeReport& report) {
  if (picture->w() <= 0 || picture->h() <= 0) std::abort();
  if (picture->d() != 3 && picture->d() != 4) std::abort();
  if (picture->ld() != 0 || !pixelsOf(picture)) std::abort();
  if (report.tooLarge || uint64_t(picture->w()) * picture->h() > budgetPixels()) std::abort();
  if (report.orientation < 1 || report.orientation > 8) std::abort();
  // Orientations 5 to 8 stand the picture across: its sides are the header's, swapped.
  const bool across = report.orientation >= 5;
  if ((across ? report.height : report.width) != uint32_t(picture->w()) ||
      (across ? report.width : report.height) != uint32_t(picture->h()))
    std::abort();
  const std::vector<unsigned char>& exif = report.metadata.exif;
  if (!exif.empty() && exifOrientation(exif.data(), exif.size()) != 1) std::abort();
  const size_t bytes = pixelBytesOf(picture);
  if (bytes == 0) std::abort();
  const unsigned char* pixels = pixelsOf(picture);
  unsigned sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += pixels[i];
  static volatile unsigned sink;
  sink = sum;
}

// Decodes with the budget's limit, checks what comes back, and releases it.
template <class Decode>
void decodeAndCheck(const Decode& decode) {
  DecodeReport report;
  Fl_RGB_Image* picture = decode(budgetPixels(), &report);
  if (picture) checkPicture(picture, report);
  releaseImage(picture);
}

// The bytes decoded as a high-range type with the samples taken: the picture checked as
// above, and the samples, when there are any, of its size and depth with its bytes their
// rendering.
inline void decodeWideAndCheck(int type, const uint8_t* data, size_t size) {
  DecodeReport report;
  FloatImagePtr wide;
  Fl_RGB_Image* picture = decodePicture(type, data, size, budgetPixels(), &report, &wide);
  if (wide && !picture) std::abort();
  if (picture) checkPicture(picture, report);
  if (wide) {
    if (wide->width != picture->w() || wide->height != picture->h() ||
        wide->channels != picture->d())
      std::abort();
    Fl_RGB_Image* rendering = toPicture(wide.get());
    if (!rendering || std::memcmp(pixelsOf(rendering), pixelsOf(picture), pixelBytesOf(picture)))
      std::abort();
    releaseImage(rendering);
  }
  releaseImage(picture);
}

}  // namespace fuzzsupport
