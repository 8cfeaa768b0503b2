// JPEG pictures from memory through libjpeg, bounded by the buffer's length.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>

struct DecodeReport;  // codecs/picture_file.h

// A new RGB picture from the JPEG data in buffer[0 … length − 1], or null for data that
// libjpeg cannot decode. Grey pictures come out as RGB; CMYK ones are converted to RGB.
// A picture of more than maxPixels pixels is refused after its header, before libjpeg
// allocates its buffers (a progressive one holds every coefficient). Data that ends early
// or that libjpeg warns about gives the picture as far as it goes (libjpeg's fill for the
// rest) and marks the report damaged, as does an error once the picture exists (its
// remaining rows are then black). The report is filled in, not reset.
Fl_RGB_Image* decodeJpeg(const unsigned char* buffer, size_t length,
                         uint64_t maxPixels, DecodeReport& report);
