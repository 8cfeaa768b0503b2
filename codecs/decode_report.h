// What decoding a picture file found beside its pixels, as every decoder fills it in: the
// declared size, refusal, damage, orientation, colour conversion, metadata and warnings.
#pragma once

#include "codecs/embedded_data.h"

#include <cstdint>
#include <string>
#include <vector>

// What decoding found beyond the picture itself.
struct DecodeReport {
  uint32_t width = 0;  // as the header declares them, when it could be read
  uint32_t height = 0;
  bool tooLarge = false;  // over maxPixels, or beyond any picture (imaging/image.h): refused
                          // from the header, before anything of the picture's size exists
  bool damaged = false;   // the data ended early or held errors; the picture is what decoded
  int orientation = 1;    // the EXIF orientation (1 to 8) the picture was turned from; 1: as stored
  bool converted = false;  // its colours came from an embedded ICC profile, now sRGB
  // What outputs carry on: the camera data (exifForOutput), the XMP packet (xmpForOutput)
  // and the IPTC records, each empty when there is none; never a profile.
  EmbeddedData metadata;
  // What was left out without harm to the pixels, one line each ("tEXt chunk: CRC error").
  std::vector<std::string> warnings;

  // For the decoders: records the size a header declares for a picture of that depth;
  // false, with tooLarge set, when it may not be decoded.
  bool admit(uint64_t declaredWidth, uint64_t declaredHeight, unsigned depth, uint64_t maxPixels);
};
