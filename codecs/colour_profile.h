// Pictures from other RGB colour spaces brought into sRGB, the one the program works in.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>

// Converts the RGB or RGBA picture's colours in place from the RGB colour space the ICC
// profile profile[0 … length − 1] describes to sRGB, perceptual intent; alpha stays. False,
// with the picture untouched, when the profile cannot be read, is not an RGB profile, or
// describes sRGB itself. The bytes do not depend on the number of threads.
bool convertToSrgb(Fl_RGB_Image* picture, const unsigned char* profile, size_t length);
