// Picture files out: 8- or 16-bit RGB or RGBA TIFF through libtiff, Deflate-compressed, with
// the camera data in TIFF's own Exif and GPS directories.
#pragma once

#include "codecs/embedded_data.h"
#include "codecs/save_progress.h"
#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <string>

// Writes the picture as an 8-bit TIFF to the UTF-8 path through writeFileSafely, as writePng
// does: one image, contiguous RGB or RGBA (alpha unassociated), Deflate with horizontal
// prediction, strips of about 256 KB, in the machine's byte order (BigTIFF when the samples
// pass 3.5 GB). The metadata's camera data goes as exiftool reads it back: IFD0's words
// (description, make, model, software, date, artist, host, copyright) and resolution into the
// image's own directory, the Exif and GPS directories' entries that libtiff knows into
// directories of their own that the image's links to; an entry libtiff does not know, or
// whose values do not fit its form, is left out. XMP goes into tag 700, IPTC into tag 33723.
// No colour profile is written: the samples are sRGB, as in the PNG and JPEG files. The file
// is made in memory and written in one piece, so a FIFO or device receives it too. Progress
// counts the rows encoded, from 0.00 %, as writeJpeg's does; on false a given reason says why
// (the system's words, "out of memory", or libtiff's own).
bool writeTiff(const Fl_RGB_Image* picture, const char* path, const SaveProgress& progress,
               const EmbeddedData& metadata = {}, std::string* reason = nullptr);

// writeTiff for a float image of 3 or 4 channels, each sample stored in 16 bits as
// wordOfSample gives it (codecs/sample_word.h).
bool writeTiff16(const FloatImage* image, const char* path, const SaveProgress& progress,
                 const EmbeddedData& metadata = {}, std::string* reason = nullptr);
