// Pixel operations on packed 8-bit pictures: blank pictures, quarter turns, mirroring, byte
// tables, brightness, the two-step resampling blur and alpha-blended lines.
#include "imaging/pixelops.h"

#include "imaging/image.h"
#include "imaging/rescale.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Every byte of source through the table into destination (the two may be the same).
void mapBytes(const unsigned char* source, unsigned char* destination, size_t bytes,
              const unsigned char table[256]) {
#pragma omp parallel for schedule(static) num_threads(threadsFor(bytes))
  for (int64_t i = 0; i < static_cast<int64_t>(bytes); ++i) destination[i] = table[source[i]];
}

void buildBrightnessTable(double amount, unsigned char table[256]) {
  const double factor = (amount + 100.0) * 0.01;
  table[0] = 0;
  // fmax/fmin rather than comparisons: a NaN amount then gives 0, not an undefined cast.
  for (int i = 1; i < 256; ++i) {
    const double scaled = std::fmin(std::fmax(i * factor, 0.0), 255.0);
    table[i] = static_cast<unsigned char>(std::floor(scaled + 0.5));
  }
}

// Destination pixel (x, y) of a quarter turn copies source pixel
// origin + x·alongRow + y·alongColumn (counted in pixels). Tiles keep the 64 source rows a tile
// reads in cache; parallel over tiles is safe as each destination pixel lies in one tile.
template <unsigned fixedDepth>
void turnTiles(const unsigned char* source, unsigned char* destination, unsigned width,
               unsigned height, unsigned depth, int64_t origin, int64_t alongRow,
               int64_t alongColumn) {
  const size_t d = fixedDepth ? fixedDepth : depth;
  constexpr int64_t tile = 64;
  const int64_t tilesAcross = (width + tile - 1) / tile;
  const int64_t tilesDown = (height + tile - 1) / tile;
  const size_t work = static_cast<size_t>(width) * height * d;
#pragma omp parallel for schedule(static) collapse(2) num_threads(threadsFor(work))
  for (int64_t ty = 0; ty < tilesDown; ++ty) {
    for (int64_t tx = 0; tx < tilesAcross; ++tx) {
      const int64_t yEnd = std::min<int64_t>(height, (ty + 1) * tile);
      const int64_t xEnd = std::min<int64_t>(width, (tx + 1) * tile);
      for (int64_t y = ty * tile; y < yEnd; ++y) {
        unsigned char* out = destination + (static_cast<size_t>(y) * width + tx * tile) * d;
        for (int64_t x = tx * tile; x < xEnd; ++x, out += d) {
          const int64_t from = origin + x * alongRow + y * alongColumn;
          std::memcpy(out, source + static_cast<size_t>(from) * d, d);
        }
      }
    }
  }
}

// Calls work with the depth as a constant for the common depths 3 and 4 (and 12 and 16, the
// bytes of a float image's pixel), so that their pixel copies are fixed-size moves, and with 0
// (read the depth at run time) otherwise.
template <class Work>
void byDepth(unsigned depth, const Work& work) {
  if (depth == 3)
    work(std::integral_constant<unsigned, 3>{});
  else if (depth == 4)
    work(std::integral_constant<unsigned, 4>{});
  else if (depth == 12)
    work(std::integral_constant<unsigned, 12>{});
  else if (depth == 16)
    work(std::integral_constant<unsigned, 16>{});
  else
    work(std::integral_constant<unsigned, 0>{});
}

// The w × h pixels of pixelBytes each turned a quarter into out (h × w).
void turnPixels(const unsigned char* in, unsigned char* out, int64_t w, int64_t h,
                unsigned pixelBytes, bool clockwise) {
  // Clockwise, destination (x, y) comes from source (y, h − 1 − x);
  // counter-clockwise, from source (w − 1 − y, x).
  const int64_t origin = clockwise ? (h - 1) * w : w - 1;
  const int64_t alongRow = clockwise ? -w : w;
  const int64_t alongColumn = clockwise ? 1 : -1;
  const unsigned tw = static_cast<unsigned>(h), th = static_cast<unsigned>(w);
  byDepth(pixelBytes, [&](auto fixed) {
    turnTiles<decltype(fixed)::value>(in, out, tw, th, pixelBytes, origin, alongRow, alongColumn);
  });
}

Fl_RGB_Image* turn(const Fl_RGB_Image* picture, bool clockwise) {
  if (pixelBytesOf(picture) == 0) return nullptr;
  const int64_t w = picture->w();
  const int64_t h = picture->h();
  const unsigned depth = static_cast<unsigned>(picture->d());
  Fl_RGB_Image* turned = newPicture(static_cast<unsigned>(h), static_cast<unsigned>(w), depth);
  if (!turned) return nullptr;
  turnPixels(pixelsOf(picture), mutablePixelsOf(turned), w, h, depth, clockwise);
  return turned;
}

FloatImagePtr turn(const FloatImage* image, bool clockwise) {
  if (!image || !image->pixels || image->channels <= 0) return nullptr;
  FloatImagePtr turned = newFloatImage(image->height, image->width, image->channels);
  if (!turned) return nullptr;
  turnPixels(reinterpret_cast<const unsigned char*>(image->pixels.get()),
             reinterpret_cast<unsigned char*>(turned->pixels.get()), image->width, image->height,
             static_cast<unsigned>(image->channels) * unsigned(sizeof(float)), clockwise);
  return turned;
}

// Destination row y is source row y read from its end. Rows are independent, so parallel
// over rows is safe.
template <unsigned fixedDepth>
void mirrorRows(const unsigned char* source, unsigned char* destination, unsigned width,
                unsigned height, unsigned depth) {
  const size_t d = fixedDepth ? fixedDepth : depth;
  const size_t rowBytes = static_cast<size_t>(width) * d;
  const size_t work = rowBytes * height;
#pragma omp parallel for schedule(static) num_threads(threadsFor(work))
  for (int64_t y = 0; y < static_cast<int64_t>(height); ++y) {
    const unsigned char* in = source + static_cast<size_t>(y) * rowBytes;
    unsigned char* out = destination + static_cast<size_t>(y) * rowBytes;
    for (size_t x = 0; x < width; ++x, out += d) std::memcpy(out, in + (width - 1 - x) * d, d);
  }
}

// One pixel of a line; the alpha byte of a depth-4 picture is never touched.
class LinePen {
public:
  LinePen(Fl_RGB_Image* picture, uint32_t colour)
      : pixels_(mutablePixelsOf(picture)),
        width_(picture->w()),
        height_(picture->h()),
        depth_(static_cast<size_t>(picture->d())),
        ink_{static_cast<unsigned char>(colour >> 24), static_cast<unsigned char>(colour >> 16),
             static_cast<unsigned char>(colour >> 8)},
        opaque_((colour & 0xFFu) == 0xFFu),
        // 1/255 rounded to single precision: the blend is defined in single precision.
        alpha_(static_cast<float>(colour & 0xFFu) * 0.003921569f) {}

  int width() const { return width_; }
  int height() const { return height_; }
  bool inside(int64_t x, int64_t y) const { return x >= 0 && x < width_ && y >= 0 && y < height_; }

  void plot(int64_t x, int64_t y) const {
    if (!inside(x, y)) return;
    const size_t index = static_cast<size_t>(y * width_ + x);  // both inside: no overflow
    unsigned char* p = pixels_ + index * depth_;
    for (int c = 0; c < 3; ++c) p[c] = opaque_ ? ink_[c] : blend(p[c], ink_[c]);
  }

private:
  unsigned char blend(unsigned char old, unsigned char ink) const {
    const float kept = std::trunc(static_cast<float>(old) * (1.0f - alpha_));
    return static_cast<unsigned char>(std::trunc(kept + static_cast<float>(ink) * alpha_));
  }

  unsigned char* pixels_;
  int width_;
  int height_;
  size_t depth_;
  unsigned char ink_[3];
  bool opaque_;
  float alpha_;
};

// Integer error stepping along the longer axis; 64-bit so any int end points are safe.
void stepLine(const LinePen& pen, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  const int64_t dx = std::llabs(x2 - x1);
  const int64_t dy = -std::llabs(y2 - y1);
  const int64_t sx = x1 < x2 ? 1 : -1;
  const int64_t sy = y1 < y2 ? 1 : -1;
  int64_t error = dx + dy;
  for (int64_t x = x1, y = y1;;) {
    pen.plot(x, y);
    if (x == x2 && y == y2) return;
    const int64_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

}  // namespace

Fl_RGB_Image* makeImage(unsigned width, unsigned height, unsigned depth, uint32_t colour) {
  if (depth != 3 && depth != 4) return nullptr;
  Fl_RGB_Image* picture = newPicture(width, height, depth);
  if (!picture) return nullptr;
  const unsigned char pattern[4] = {
      static_cast<unsigned char>(colour >> 24), static_cast<unsigned char>(colour >> 16),
      static_cast<unsigned char>(colour >> 8), static_cast<unsigned char>(colour)};
  unsigned char* out = mutablePixelsOf(picture);
  const int64_t pixels = static_cast<int64_t>(width) * height;
  const size_t bytes = static_cast<size_t>(pixels) * depth;
#pragma omp parallel for schedule(static) num_threads(threadsFor(bytes))
  for (int64_t i = 0; i < pixels; ++i) {
    std::memcpy(out + static_cast<size_t>(i) * depth, pattern, depth);
  }
  return picture;
}

Fl_RGB_Image* rotateClockwise(const Fl_RGB_Image* picture) { return turn(picture, true); }

Fl_RGB_Image* rotateCounterClockwise(const Fl_RGB_Image* picture) { return turn(picture, false); }

FloatImagePtr rotateImageClockwise(const FloatImage* image) { return turn(image, true); }

FloatImagePtr rotateImageCounterClockwise(const FloatImage* image) { return turn(image, false); }

Fl_RGB_Image* flipHorizontal(const Fl_RGB_Image* picture) {
  if (pixelBytesOf(picture) == 0) return nullptr;
  const unsigned w = static_cast<unsigned>(picture->w());
  const unsigned h = static_cast<unsigned>(picture->h());
  const unsigned depth = static_cast<unsigned>(picture->d());
  Fl_RGB_Image* flipped = newPicture(w, h, depth);
  if (!flipped) return nullptr;
  const unsigned char* in = pixelsOf(picture);
  unsigned char* out = mutablePixelsOf(flipped);
  byDepth(depth, [&](auto fixed) { mirrorRows<decltype(fixed)::value>(in, out, w, h, depth); });
  return flipped;
}

Fl_RGB_Image* applyTable(const Fl_RGB_Image* picture, const unsigned char table[256]) {
  const size_t bytes = pixelBytesOf(picture);
  if (bytes == 0 || !table) return nullptr;
  Fl_RGB_Image* mapped =
      newPicture(static_cast<unsigned>(picture->w()), static_cast<unsigned>(picture->h()),
                 static_cast<unsigned>(picture->d()));
  if (!mapped) return nullptr;
  mapBytes(pixelsOf(picture), mutablePixelsOf(mapped), bytes, table);
  return mapped;
}

Fl_RGB_Image* brightness(const Fl_RGB_Image* picture, double amount) {
  unsigned char table[256];
  buildBrightnessTable(amount, table);
  return applyTable(picture, table);
}

bool brightnessInPlace(Fl_RGB_Image* picture, double amount) {
  unsigned char table[256];
  buildBrightnessTable(amount, table);
  const size_t bytes = pixelBytesOf(picture);
  if (bytes == 0) return false;
  mapBytes(pixelsOf(picture), mutablePixelsOf(picture), bytes, table);
  picture->uncache();
  return true;
}

bool blurInPlace(Fl_RGB_Image* picture, unsigned radius) {
  const size_t bytes = pixelBytesOf(picture);
  if (bytes == 0) return false;
  const unsigned r = radius == 0 ? 1 : radius;
  const unsigned w = static_cast<unsigned>(picture->w());
  const unsigned h = static_cast<unsigned>(picture->h());
  // A side shorter than the radius still keeps ten samples, so it is softened, not lost.
  const unsigned smallWidth = w < r ? 10 : w / r;
  const unsigned smallHeight = h < r ? 10 : h / r;
  const PictureGuard shrunk(rescale(picture, smallWidth, smallHeight, filterBilinear));
  if (!shrunk.get()) return false;
  PictureGuard enlarged(rescale(shrunk.get(), w, h, filterBSpline));
  if (!enlarged.get()) return false;
  std::memcpy(mutablePixelsOf(picture), pixelsOf(enlarged.get()), bytes);
  picture->uncache();
  return true;
}

void drawLine(Fl_RGB_Image* picture, int x1, int y1, int x2, int y2, uint32_t colour) {
  if (pixelBytesOf(picture) == 0 || picture->d() < 3) return;
  const LinePen pen(picture, colour);
  // Straight lines are clipped to the picture first, so far-off end points cost nothing.
  if (x1 == x2) {
    if (x1 < 0 || x1 >= pen.width()) return;
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), pen.height() - 1);
    for (int y = bottom; y >= top; --y) pen.plot(x1, y);
    return;
  }
  if (y1 == y2) {
    if (y1 < 0 || y1 >= pen.height()) return;
    const int from = std::max(std::min(x1, x2), 0);
    const int to = std::min(std::max(x1, x2), pen.width() - 1);
    for (int x = from; x <= to; ++x) pen.plot(x, y1);
    return;
  }
  stepLine(pen, x1, y1, x2, y2);
}
