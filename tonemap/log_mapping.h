// The log-mapping operator: Drago's adaptive logarithmic mapping of the luminance with a
// fixed bias and a user exposure, followed by an optional gamma curve of its own.
// The plain form of this operator, the one the tests compare with, is in
// tests/tonemap/reference_operators.h.
#pragma once

#include "tonemap/float_image.h"

#include <FL/Fl_RGB_Image.H>

// A new picture (not owning its buffer; release with releaseImage) mapped from the source,
// which is left alone. gamma 1.0 means no curve; exposure is in stops. Null for a null or
// empty source or one of depth other than 3 or 4.
Fl_RGB_Image* applyLogMapping(const Fl_RGB_Image* source, float gamma, float exposure);

// The same mapping of a high-range float source of 3 or 4 channels (samples maybe above 1;
// Lmax and the averages come from them): a new float image in 0 … 1, the fourth channel
// through the curve like the others. Null for a null source, other channel counts or a
// failed allocation. It works in single precision with fast logarithms and powers: on
// fromPicture's image of a picture it gives that picture's bytes within a level (all but about
// one sample in 10 000 exactly).
FloatImagePtr applyLogMappingWide(const FloatImage* source, float gamma, float exposure);

// Rewrites channel 0 (Y) of an image in (Y, x, y) form. lmax is the largest and lavg the
// log-average luminance of the image, both above 0; exposureFactor multiplies the scaled
// luminance. Always true.
bool adaptiveLogMap(FloatImage* image, float lmax, float lavg, float bias, float exposureFactor);

// The gamma curve of a gamma value: linear below the threshold, a power curve above it.
struct GammaCurve {
  bool active = false;  // false for gamma 1.0 (or a non-number): the curve is skipped
  float slope = 0.0f;
  float threshold = 0.0f;
  float exponent = 0.0f;
};

GammaCurve gammaCurve(float gamma);

// One sample through an active curve.
float applyGammaCurve(const GammaCurve& curve, float v);
