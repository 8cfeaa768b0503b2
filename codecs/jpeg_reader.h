// JPEG pictures from memory through libjpeg, bounded by the buffer's length.
#pragma once

#include "codecs/embedded_data.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <vector>

struct DecodeReport;  // codecs/decode_report.h

// A new RGB picture from the JPEG data in buffer[0 … length − 1], or null for data that
// libjpeg cannot decode. Grey pictures come out as RGB; CMYK ones are converted to RGB.
// A picture of more than maxPixels pixels is refused after its header, before libjpeg
// allocates its buffers (a progressive one holds every coefficient). Data that ends early
// or that libjpeg warns about gives the picture as far as it goes (libjpeg's fill for the
// rest) and marks the report damaged, as does an error once the picture exists (its
// remaining rows are then black). The report is filled in, not reset. When a picture comes
// back and embedded is given, it gets the TIFF structure of the first APP1 segment that
// begins "Exif\0\0", and the ICC profile put together from the APP2 "ICC_PROFILE\0" chunks
// in their numbered order (none when one is missing, comes twice or disagrees on the count),
// the XMP packet of the first APP1 segment "http://ns.adobe.com/xap/1.0/\0", and the IPTC
// records of the Photoshop resources in the APP13 segments "Photoshop 3.0\0", joined.
Fl_RGB_Image* decodeJpeg(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                         DecodeReport& report, EmbeddedData* embedded = nullptr);
