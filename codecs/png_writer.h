// Picture files out: 8- or 16-bit RGB or RGBA PNG, compressed in stripes on all cores, with
// progress.
#pragma once

#include "codecs/embedded_data.h"
#include "codecs/save_progress.h"
#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <string>

// Writes the picture to the UTF-8 path through writeFileSafely: a link is written through,
// a device or FIFO straight, and a regular file is replaced only by the complete new one,
// keeping its permissions. True when the file was written completely. The rows go in stripes
// of max(1, 524288 / (1 + width × channels)) rows, so the file's bytes are the same at any
// number of threads. Progress counts the stripes written: 0.00 % first, then at most about 50
// increasing steps, never 100 %; it is called by one thread at a time, maybe not the caller's.
// The file says its colours are sRGB (an sRGB chunk); the metadata's parts go before the
// image data, each when there is one: the camera data (a TIFF structure, as exifForOutput
// gives it) into an eXIf chunk, the XMP packet into an uncompressed iTXt chunk
// "XML:com.adobe.xmp", the IPTC records into a zTXt chunk "Raw profile type iptc" as exiftool
// writes and reads it (PNG has no chunk of its own for them). On false a given reason says
// why, for a person: strerror's words for the system's error ("No space left on device") or
// the writer's own ("out of memory").
bool writePng(const Fl_RGB_Image* picture, const char* path, const SaveProgress& progress,
              const EmbeddedData& metadata = {}, std::string* reason = nullptr);

// writePng for a float image of 3 or 4 channels, each sample stored in 16 bits as
// wordOfSample gives it (codecs/sample_word.h); the stripes hold as many rows as the same
// formula gives for the row's bytes (2 × width × channels), the rest as writePng does.
bool writePng16(const FloatImage* image, const char* path, const SaveProgress& progress,
                const EmbeddedData& metadata = {}, std::string* reason = nullptr);
