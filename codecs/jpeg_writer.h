// Picture files out: baseline JPEG (4:2:0) through libjpeg, with the camera data kept.
#pragma once

#include "codecs/png_writer.h"

#include <FL/Fl_RGB_Image.H>

#include <vector>

// The quality of the window's JPEG files, and the CLI's unless it is told otherwise.
constexpr int defaultJpegQuality = 92;

// Writes the picture at quality (1 to 100) to the UTF-8 path through writeFileSafely, as
// writePng does; an alpha channel is left out. A non-empty exif (a TIFF structure, as
// exifForOutput gives it) goes into an APP1 segment when it fits one. Progress counts the
// rows written, from 0.00 %, as writePng's does. True when the file was written completely.
bool writeJpeg(const Fl_RGB_Image* picture, const char* path, int quality,
               const SaveProgress& progress, const std::vector<unsigned char>& exif = {});
