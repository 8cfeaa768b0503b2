// Camera data (EXIF) read and rewritten within its bounds: the orientation a camera recorded,
// and the block an output carries on, standing upright and without its thumbnail.
#pragma once

#include <cstddef>
#include <vector>

// The orientation (1 to 8, as TIFF numbers them) in the EXIF TIFF structure tiff[0 … length − 1]
// (what follows "Exif\0\0" in a JPEG's APP1 segment), read where and as exiftool reads it;
// 1 when there is none, or when the structure is damaged anywhere on the way to it.
int exifOrientation(const unsigned char* tiff, size_t length);

// Whether exifOrientation finds an orientation entry, whatever its value.
bool exifHasOrientation(const unsigned char* tiff, size_t length);

// A copy of the TIFF structure for an output file: one orientation entry, 1, the second
// image directory (the thumbnail) and the thumbnail's bytes left out, and when toSrgb (the
// colours were converted from another space) ColorSpace 1 and no InteropIndex R03. Empty
// when the structure is damaged, since a writer must not pass on what readers may choke on.
std::vector<unsigned char> exifForOutput(const unsigned char* tiff, size_t length,
                                         bool toSrgb = false);

// Whether the TIFF structure is a camera's raw file: a DNG (IFD0 has a DNG version), or IFD0
// or one of its SubIFDs holds sensor data (a colour filter array or linear raw, or a
// compression only camera makers use), as in NEF, ARW, PEF, SRW and the other TIFF-based
// raws. False for a damaged structure, and for every picture that image programs write.
bool tiffHoldsSensorData(const unsigned char* tiff, size_t length);
