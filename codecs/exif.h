// Camera data (EXIF) read and rewritten within its bounds: the orientation a camera recorded,
// and the block an output carries on, standing upright and without its thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The camera data of a TIFF file as an EXIF structure of its own, in the file's byte order:
// the entries of its first directory that describe the picture rather than store it
// (orientation, resolution, camera, software, dates, author, copyright) and the Exif and
// GPS directories it links to, whole but for the maker note and the Interoperability link
// (whose offsets would not survive the move), every value copied. Entries that cannot be
// read, and links to directories that cannot, are left out; empty when nothing is left.
std::vector<unsigned char> exifOfTiffFile(const unsigned char* file, size_t length);

// Which directory of the camera data an entry came from.
enum class ExifPart { first, exif, gps };

// One entry as a writer that stores the camera data in its own directories takes it: the
// numbers of the integer, fraction (numerator / denominator, 0 for a zero denominator) and
// float forms in order, the bytes of the ASCII, BYTE and UNDEFINED forms as stored.
struct ExifField {
  ExifPart part = ExifPart::first;
  uint16_t tag = 0;
  uint16_t type = 0;
  std::vector<double> numbers;
  std::vector<unsigned char> bytes;
};

// The entries of IFD0, the Exif directory and the GPS one, in their order, without the
// links between directories; empty when the structure is damaged (as exifForOutput reads it).
std::vector<ExifField> exifFields(const unsigned char* tiff, size_t length);

// Whether the TIFF structure is a camera's raw file: a DNG (IFD0 has a DNG version), or IFD0
// or one of its SubIFDs holds sensor data (a colour filter array or linear raw, or a
// compression only camera makers use), as in NEF, ARW, PEF, SRW and the other TIFF-based
// raws. False for a damaged structure, and for every picture that image programs write.
bool tiffHoldsSensorData(const unsigned char* tiff, size_t length);
