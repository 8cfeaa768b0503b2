// The BMP decoder: Windows bitmaps and the bitmap layout of icons, from memory.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>

// A new picture from the bitmap in buffer[0 … length − 1], or null. The buffer stays the
// caller's; nothing outside it is ever read.
Fl_RGB_Image* decodeBmp(const unsigned char* buffer, size_t length);
