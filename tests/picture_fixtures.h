// Test pictures built in code and the ways the tests compare them: a position pattern, the
// bytes of a picture, and equality with each rule for null pictures named apart.
#pragma once

#include "imaging/image.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A picture whose every byte depends on its position, so turns and scalings show.
inline Fl_RGB_Image* patternPicture(unsigned w, unsigned h, unsigned depth = 3) {
  Fl_RGB_Image* picture = newPicture(w, h, depth);
  unsigned char* p = mutablePixelsOf(picture);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x, p += depth)
      for (unsigned c = 0; c < depth; ++c)
        p[c] = static_cast<unsigned char>((x * (c + 3) + y * (7 - c) + (x * y) % 13) & 0xFF);
  return picture;
}

// Paints the top `rows` rows of an RGB picture red and the bottom ones blue: marks that show
// whether a view holds every row.
inline void paintEdgeBands(Fl_RGB_Image* picture, int rows) {
  unsigned char* p = mutablePixelsOf(picture);
  const int w = picture->w(), h = picture->h(), d = picture->d();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w && (y < rows || y >= h - rows); ++x) {
      unsigned char* q = p + (static_cast<size_t>(y) * w + x) * d;
      q[0] = y < rows ? 255 : 0;
      q[1] = 0;
      q[2] = y < rows ? 0 : 255;
    }
}

// A picture of noise, which no compression shrinks: its files are about as large as its pixels.
inline Fl_RGB_Image* noisePicture(unsigned w, unsigned h) {
  Fl_RGB_Image* picture = newPicture(w, h, 3);
  uint32_t state = 12345;
  unsigned char* p = mutablePixelsOf(picture);
  for (size_t i = 0; i < size_t(w) * h * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = static_cast<unsigned char>(state >> 24);
  }
  return picture;
}

// The picture's packed pixel bytes.
inline std::vector<unsigned char> bytesOf(const Fl_RGB_Image* picture) {
  const unsigned char* p = pixelsOf(picture);
  return std::vector<unsigned char>(p, p + pixelBytesOf(picture));
}

// Same size, depth and bytes; a null picture is never the same as anything.
inline bool samePixels(const Fl_RGB_Image* a, const Fl_RGB_Image* b) {
  if (!a || !b || a->w() != b->w() || a->h() != b->h() || a->d() != b->d()) return false;
  return std::memcmp(pixelsOf(a), pixelsOf(b), pictureBytes(a->w(), a->h(), a->d())) == 0;
}

// samePixels, but two null pictures are the same: where no picture is an outcome too.
inline bool sameOrBothNull(const Fl_RGB_Image* a, const Fl_RGB_Image* b) {
  return (!a && !b) || samePixels(a, b);
}
