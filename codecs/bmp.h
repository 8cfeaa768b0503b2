// The BMP decoder: Windows bitmaps and the bitmap layout of icons, from memory.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>

struct DecodeReport;  // codecs/decode_report.h

// A new picture from the bitmap in buffer[0 … length − 1], or null. The buffer stays the
// caller's; nothing outside it is ever read. A picture of more than maxPixels pixels is
// refused from its header. A run-length stream that stops before it reaches the end of
// the picture or an end-of-bitmap mark gives the picture as far as it goes and marks the
// report damaged; plain rows that are missing refuse the file. The report, when given, is
// filled in, not reset.
Fl_RGB_Image* decodeBmp(const unsigned char* buffer, size_t length, uint64_t maxPixels = UINT64_MAX,
                        DecodeReport* report = nullptr);
