// The first bytes' word on a file's sample depth: what the memory budgets of the window and
// the command-line tool count for a photo before it is decoded.
#include "codecs/wide_input.h"

#include "codecs/picture_file.h"
#include "codecs/raw_reader.h"

namespace {

constexpr size_t pngBitDepthAt = 24;  // signature (8), IHDR's length and type (8), size (8)

}  // namespace

bool mayHoldWideSamples(const unsigned char* bytes, size_t length) {
  const int type = pictureTypeOf(bytes, length);
  if (type == picturePng) return length > pngBitDepthAt && bytes[pngBitDepthAt] == 16;
  return type == pictureTiff || type == pictureRaw || type == pictureRadiance;
}

uint64_t decoderBytesPerPixel(const unsigned char* bytes, size_t length) {
  return pictureTypeOf(bytes, length) == pictureRaw ? rawBytesPerPixel : 0;
}
