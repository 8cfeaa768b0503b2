// Pictures from other RGB colour spaces brought into sRGB, the one the program works in, and
// linear light encoded as sRGB.
#pragma once

#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>

// Converts the RGB or RGBA picture's colours in place from the RGB colour space the ICC
// profile profile[0 … length − 1] describes to sRGB, perceptual intent; alpha stays. False,
// with the picture untouched, when the profile cannot be read, is not an RGB profile, or
// describes sRGB itself. The bytes do not depend on the number of threads.
bool convertToSrgb(Fl_RGB_Image* picture, const unsigned char* profile, size_t length);

// The same for a float image of 3 or 4 channels, in single precision, values above 1 kept
// where the profile's curves allow it (Little CMS evaluates parametric curves beyond 1,
// tables stop at their end). Colours outside sRGB's gamut, which come out below 0, become 0.
// With linear (the samples are linear light) the colours come out linear too, in sRGB's
// primaries, and a profile of sRGB itself converts as any other: it tells that the samples
// are sRGB-encoded rather than linear.
bool convertToSrgb(FloatImage* image, const unsigned char* profile, size_t length, bool linear);

// Linear light to the sRGB curve, in place, on the first three channels: 12.92·v up to
// 0.0031308, 1.055·v^(1/2.4) − 0.055 above, the same power continued past 1. Alpha is kept
// within 0 … 1; values below 0 and not-a-number become 0, infinity the largest float's
// encoding. The samples do not depend on the number of threads.
void encodeSrgb(FloatImage* image);
