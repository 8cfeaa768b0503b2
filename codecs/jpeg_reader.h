// JPEG pictures from memory through libjpeg, bounded by the buffer's length.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>

// A new RGB picture from the JPEG data in buffer[0 … length − 1], or null for data that
// libjpeg cannot decode. Grey pictures come out as RGB; CMYK ones are converted to RGB.
// Data that ends early gives the picture as far as it goes (libjpeg's fill for the rest).
Fl_RGB_Image* decodeJpeg(const unsigned char* buffer, size_t length);
