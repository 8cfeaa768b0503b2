// TIFF pictures from memory through libtiff: the first page, 8 or 16 bits a sample or
// 32-bit floats, grey or RGB with or without alpha, in strips or tiles.
#pragma once

#include "codecs/embedded_data.h"
#include "codecs/wide_samples.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>

struct DecodeReport;  // codecs/decode_report.h

// The first page of the TIFF data in buffer[0 … length − 1]. 8-bit samples give a new RGB
// or RGBA picture (grey repeated, white-is-zero grey turned around, associated alpha taken
// out of the colours), as a PNG of the same pixels gives; 16-bit samples (× 1/65535) and
// 32-bit floats (linear light) go into wide instead, RGB or RGBA too, and null comes back.
// Null, with nothing in wide, for data libtiff cannot open and for the layouts not read here
// (other bit depths, palettes, CMYK, YCbCr other than JPEG's). A picture of more than
// maxPixels pixels is refused after the header, before anything of its size is allocated,
// as are strips or tiles far larger than the picture. A strip or tile that does not decode
// (damaged, or past the end of the data, where what is there is decoded) marks the report
// damaged and stays black as far as it did not decode; when none decodes, null. libtiff's
// errors and warnings go to the report, never to the standard error: a warning about the
// directory (an unknown tag) into its warnings, one while the pixels are read as damage.
// The report is filled in, not reset. When embedded is given it gets the ICC profile, the
// XMP packet, the IPTC records and the camera data (the descriptive entries of the first
// directory, its orientation among them, and its Exif and GPS directories).
Fl_RGB_Image* decodeTiff(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                         DecodeReport& report, EmbeddedData* embedded, WideSamples& wide);
