// What the readers of high-range files hand to decodePicture: the float samples as stored,
// with what decodePicture still has to do to them.
#pragma once

#include "imaging/float_image.h"

// 1/65535 rounded once to single precision: 16-bit samples are multiplied by it, never
// divided, so every reader gives the same float for the same sample.
constexpr float wordScale = static_cast<float>(1.0 / 65535.0);

// The samples of a file holding more than 8 bits a sample, 3 or 4 channels (RGB, alpha
// last), as stored: not yet turned, converted or encoded.
struct WideSamples {
  FloatImagePtr image;
  bool linear = false;  // linear light, to be sRGB-encoded (float TIFF, Radiance, camera raw)
  int orientation = 1;  // the turn the format's own layout asks for (Radiance's resolution
                        // line), 1 to 8 as EXIF numbers them; an EXIF orientation comes first
};
