// Picture files out: 8-bit RGB or RGBA PNG, written row by row with progress reports.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <functional>

// Receives the progress text ("Saving in progress ... ( 12.50 % )") at each step.
using SaveProgress = std::function<void(const char* text)>;

// Writes the picture to the UTF-8 path through writeFileSafely: a link is written through,
// a device or FIFO straight, and a regular file is replaced only by the complete new one,
// keeping its permissions. True when the file was written completely.
bool writePng(const Fl_RGB_Image* picture, const char* path, const SaveProgress& progress);
