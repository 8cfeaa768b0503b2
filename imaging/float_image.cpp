// The single-precision image's allocation and its one conversion back to bytes, a parallel
// loop over independent samples, so the bytes never depend on the thread count.
#include "imaging/float_image.h"

#include "imaging/image.h"
#include "platform/parallel.h"

#include <cstdint>

void FloatBufferRelease::operator()(float* samples) const {
  delete[] reinterpret_cast<unsigned char*>(samples);
}

FloatImagePtr newFloatImage(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels <= 0) return nullptr;
  // Checked in 64 bits against the picture limit: toPicture must be able to hold it.
  const size_t samples = pictureBytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                      static_cast<uint64_t>(channels));
  if (samples == 0) return nullptr;
  FloatImagePtr image(new FloatImage);
  image->width = width;
  image->height = height;
  image->channels = channels;
  image->pixels.reset(reinterpret_cast<float*>(newPixelBuffer(samples * sizeof(float))));
  return image;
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
  for (int64_t i = 0; i < n; ++i) out[i] = byteOfSample(in[i]);
  return picture;
}
