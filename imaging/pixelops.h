// Pixel operations on 8-bit pictures: blank pictures, quarter turns (of float images too),
// byte tables, brightness, blur and lines. Colours here are 0xRRGGBBAA (alpha in the low byte).
#pragma once

#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstdint>

// A width × height picture of depth 3 or 4 filled with the colour; null otherwise.
Fl_RGB_Image* makeImage(unsigned width, unsigned height, unsigned depth, uint32_t colour);

// New pictures turned by a quarter; null for a null or empty picture.
Fl_RGB_Image* rotateClockwise(const Fl_RGB_Image* picture);
Fl_RGB_Image* rotateCounterClockwise(const Fl_RGB_Image* picture);

// A new picture mirrored left to right; null for a null or empty picture.
Fl_RGB_Image* flipHorizontal(const Fl_RGB_Image* picture);

// The same three turns of a float image, every channel moved as a whole pixel: new images,
// null for a null or empty one.
FloatImagePtr rotateImageClockwise(const FloatImage* image);
FloatImagePtr rotateImageCounterClockwise(const FloatImage* image);
FloatImagePtr flipImageHorizontal(const FloatImage* image);

// A copy with every byte (alpha included) replaced by table[byte].
Fl_RGB_Image* applyTable(const Fl_RGB_Image* picture, const unsigned char table[256]);

// Brightness by an amount in percent: −50 halves, 0 keeps, −100 blackens.
Fl_RGB_Image* brightness(const Fl_RGB_Image* picture, double amount);
bool brightnessInPlace(Fl_RGB_Image* picture, double amount);

// Soft blur through a bilinear shrink by the radius and a B-spline enlargement back.
bool blurInPlace(Fl_RGB_Image* picture, unsigned radius);

// A line between two points (both included), clipped to the picture; alpha blends.
void drawLine(Fl_RGB_Image* picture, int x1, int y1, int x2, int y2, uint32_t colour);
