// Camera raw pictures (DNG and the makers' formats LibRaw reads) from memory: demosaicked with
// the camera's white balance into linear sRGB primaries, then sRGB-encoded as float samples.
#pragma once

#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>

struct DecodeReport;  // codecs/picture_file.h

// What LibRaw holds per picture pixel at its peak, beside the float image and the 8-bit
// picture made from it: the raw samples (up to four 16-bit values a pixel for the cameras
// that store full colour), the 16-bit four-channel image it demosaics into, and the 16-bit
// RGB copy it hands over. The intake counts it with the rest when it sizes a raw file.
constexpr uint64_t rawBytesPerPixel = 8 + 8 + 6;

// A new picture from the camera raw file in buffer[0 … length − 1], or null. Its 16-bit
// output (camera white balance, sRGB primaries, no automatic brightening, the highlights
// clipped where a channel saturates, as LibRaw does by default) is sRGB-encoded into a
// three-channel float image, turned as the file's orientation says (recorded in the
// report); the picture is its 8-bit rendering and, when wide is given, *wide gets the image.
// Sizes (the picture's and the raw samples') are admitted against maxPixels from the header,
// before anything of their size exists. Data LibRaw finds broken marks the report damaged:
// null when it stops decoding, else the picture as far as it decoded. LibRaw runs in a child
// process (platform/isolated_work.h): a file on which it crashes gives null, damaged. The report is
// filled in, not reset.
Fl_RGB_Image* decodeRaw(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                        DecodeReport& report, FloatImagePtr* wide = nullptr);
