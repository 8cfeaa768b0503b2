// The working image's allocation and its whole-image conversions, each one parallel loop
// over independent samples or pixels, so the bytes never depend on the thread count.
#include "tonemap/float_image.h"

#include "imaging/image.h"

#include <cstdint>

using namespace floatpixel;

// The first call fills the tables inside a function-local static, so concurrent first callers wait
// for it and later calls get the same object by reference.
const ByteTables& floatpixel::byteTables() {
  static const ByteTables tables = [] {
    ByteTables t;
    for (int b = 0; b < 256; ++b) {
      const float v = fromByte(static_cast<unsigned char>(b));
      for (int c = 0; c < 3; ++c) {
        // Goes through the same term() and fromByte() as toYxy, so a looked-up product equals the
        // computed one bit for bit.
        for (int row = 0; row < 3; ++row) t.xyz[row][c][b] = term(xyzMatrix[row][c], v);
        t.weighted[c][b] = luminanceWeights[c] * v;
      }
    }
    return t;
  }();
  return tables;
}

// newFloatImage obtained the buffer as bytes and only viewed it as floats, so the pointer must
// become a byte pointer again before delete[].
void FloatBufferRelease::operator()(float* samples) const {
  delete[] reinterpret_cast<unsigned char*>(samples);
}

FloatImagePtr newFloatImage(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels <= 0) return nullptr;
  // Checked in 64 bits against the picture limit: toPicture must be able to hold it.
  const size_t samples = pictureBytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                      static_cast<uint64_t>(channels));
  // The limit counts one byte per sample, as in the picture; the float buffer below is four times
  // that: 1000 × 1000 × 3 gives 3,000,000 samples and 12,000,000 bytes.
  if (samples == 0) return nullptr;
  FloatImagePtr image(new FloatImage);
  image->width = width;
  image->height = height;
  image->channels = channels;
  image->pixels.reset(reinterpret_cast<float*>(newPixelBuffer(samples * sizeof(float))));
  return image;
}

FloatImagePtr fromPicture(const Fl_RGB_Image* picture) {
  const size_t bytes = pixelBytesOf(picture);
  // The byte count is tested first, so a null picture is turned away before d() is called on it.
  if (bytes == 0 || picture->d() < 3 || picture->d() > 4) return nullptr;
  FloatImagePtr image = newFloatImage(picture->w(), picture->h(), picture->d());
  if (!image) return nullptr;
  const unsigned char* in = pixelsOf(picture);
  float* out = image->pixels.get();
#pragma omp parallel for schedule(static) num_threads(threadsFor(bytes * 4))
  for (int64_t i = 0; i < static_cast<int64_t>(bytes); ++i) out[i] = fromByte(in[i]);
  return image;
}

FloatImagePtr luminance(const FloatImage* image) {
  if (!image || image->channels < 3) return nullptr;
  FloatImagePtr lum = newFloatImage(image->width, image->height, 1);
  if (!lum) return nullptr;
  const float* in = image->pixels.get();
  float* out = lum->pixels.get();
  const int64_t n = static_cast<int64_t>(image->pixelCount());
  const int64_t c = image->channels;
#pragma omp parallel for schedule(static) num_threads(threadsFor(image->sampleCount() * 4))
  // Steps by whole pixels, so a fourth channel is skipped and does not reach the result.
  for (int64_t p = 0; p < n; ++p) out[p] = luminanceOf(in + p * c);
  return lum;
}

Fl_RGB_Image* toPicture(const FloatImage* image) {
  if (!image || image->width <= 0 || image->height <= 0) return nullptr;
  Fl_RGB_Image* picture =
      newPicture(static_cast<unsigned>(image->width), static_cast<unsigned>(image->height),
                 static_cast<unsigned>(image->channels));
  if (!picture) return nullptr;
  const float* in = image->pixels.get();
  unsigned char* out = mutablePixelsOf(picture);
  const int64_t n = static_cast<int64_t>(image->sampleCount());
#pragma omp parallel for schedule(static) num_threads(threadsFor(image->sampleCount() * 4))
  // Rounds to nearest and clamps: 0.5 becomes 127.5 + 0.5 = 128, and 1 or more gives 255.
  for (int64_t i = 0; i < n; ++i) out[i] = toByte(in[i]);
  return picture;
}

bool rgbToYxy(FloatImage* image) { return forEachPixel(image, toYxy); }

// A black pixel, stored as (0, 0, 0), takes toRgb's 1e-6 fallback instead of dividing by zero; the
// tiny results still round to byte 0.
bool yxyToRgb(FloatImage* image) { return forEachPixel(image, toRgb); }
