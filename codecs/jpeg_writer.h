// Picture files out: baseline JPEG (4:2:0) through libjpeg, with the camera data kept.
#pragma once

#include "codecs/embedded_data.h"
#include "codecs/save_progress.h"

#include <FL/Fl_RGB_Image.H>

#include <cstdint>
#include <string>

// The quality of the window's JPEG files, and the CLI's unless it is told otherwise.
constexpr int defaultJpegQuality = 92;

// Writes the picture at quality (1 to 100) to the UTF-8 path through writeFileSafely, as
// writePng does; an alpha channel is left out. The metadata's parts, each when there is one
// and it fits one segment, go after JFIF's APP0: the camera data (a TIFF structure, as
// exifForOutput gives it) into an APP1 segment "Exif\0\0", the XMP packet into an APP1
// segment "http://ns.adobe.com/xap/1.0/\0", the IPTC records as Photoshop's resource 0x0404
// into an APP13 segment "Photoshop 3.0\0". Progress counts the rows written, from 0.00 %, as
// writePng's does. True when the file was written completely; on false a given reason says
// why, as writePng's does. A picture of more than jpegLargestSide pixels across or down is
// refused before any file is made.
bool writeJpeg(const Fl_RGB_Image* picture, const char* path, int quality,
               const SaveProgress& progress, const EmbeddedData& metadata = {},
               std::string* reason = nullptr);

// The widest and tallest picture libjpeg writes (its JPEG_MAX_DIMENSION, a little under the
// format's 65535, so that its sums cannot overflow).
constexpr uint64_t jpegLargestSide = 65500;

// Why a JPEG file of that size cannot be written ("wider than JPEG allows: 70000 px; use
// PNG"), or empty when it can: for callers that know the size long before they write.
std::string jpegSizeProblem(uint64_t width, uint64_t height);
