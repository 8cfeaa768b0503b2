// The translucent RGB histogram the image viewer shows in its bottom-left corner:
// 256 columns, one per byte value, 100 rows, with a grey frame and a middle line.
#pragma once

#include <FL/Fl_RGB_Image.H>

constexpr int histogramWidth = 256;
constexpr int histogramHeight = 100;

// True when the picture has pixels with at least the three colour bytes each.
bool hasColourPixels(const Fl_RGB_Image* picture);

// A new histogramWidth × histogramHeight RGBA picture of the picture's red, green and
// blue counts; null when hasColourPixels is false or the overlay cannot be made.
Fl_RGB_Image* histogramOverlay(const Fl_RGB_Image* picture);
