// PNG pictures from memory through libpng, bounded by the buffer's length.
#pragma once

#include "codecs/wide_samples.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>

struct DecodeReport;  // codecs/decode_report.h
struct EmbeddedData;  // codecs/embedded_data.h

// A new picture from the PNG data in buffer[0 … length − 1], or null when its header
// cannot be read. Every colour type comes out as 8-bit RGB, or RGBA exactly when the PNG
// has an alpha channel or a tRNS chunk: palettes and grey become colour, low bit depths
// are expanded, 16-bit samples keep their high byte, interlaced rows are put together.
// A picture of more than maxPixels pixels is refused after its header, before anything of
// its size is allocated. Once a row has decoded, an error in the data (an early end, a
// zlib or CRC error, a missing end chunk) or a warning marks the report damaged and the
// picture keeps the rows that decoded, black beyond them; data broken before the first
// row gives null, marked damaged. A warning about an ancillary chunk (its CRC fails, say),
// before the image data or after it, is no damage: the chunk is left out and the warning
// goes into the report's warnings. The report is filled in, not reset. When a picture
// comes back and embedded is given, it gets the profile of an iCCP chunk, the TIFF structure
// of an eXIf chunk, the XMP packet of an iTXt chunk "XML:com.adobe.xmp" and the IPTC records
// of a text chunk "Raw profile type iptc" (each the first one, before or after the image data).
// When wide is given and the PNG has 16-bit samples, they go into wide instead (× 1/65535, RGB
// or RGBA as above, a tRNS colour's alpha 0 or 1) and null comes back; the rest is the same.
Fl_RGB_Image* decodePng(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                        DecodeReport& report, EmbeddedData* embedded = nullptr,
                        WideSamples* wide = nullptr);
