// Builds the clipping warning's recoloured copy: one pass over the pixels, each written
// from its own bytes alone.
#include "widgets/clipping_warning.h"

#include "imaging/image.h"
#include "platform/parallel.h"

#include <cstdint>

namespace {

// Red where a channel is full, blue where all are empty, else the pixel's own colour.
void warnPixel(const unsigned char* in, int colours, unsigned char* out) {
  bool full = false, empty = true;
  for (int c = 0; c < colours; ++c) {
    full = full || in[c] == 255;
    empty = empty && in[c] == 0;
  }
  if (full || empty) {
    out[0] = full ? 255 : 0;
    out[1] = 0;
    out[2] = full ? 0 : 255;
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = in[colours == 3 ? c : 0];
}

}  // namespace

Fl_RGB_Image* clippingWarning(const Fl_RGB_Image* picture) {
  if (pixelBytesOf(picture) == 0) return nullptr;
  const int depth = picture->d();
  const int colours = depth >= 3 ? 3 : 1;
  const bool alpha = depth == 2 || depth == 4;
  const int outDepth = alpha ? 4 : 3;
  Fl_RGB_Image* warned =
      newPicture(static_cast<unsigned>(picture->w()), static_cast<unsigned>(picture->h()),
                 static_cast<unsigned>(outDepth));
  if (!warned) return nullptr;
  const unsigned char* in = pixelsOf(picture);
  unsigned char* out = mutablePixelsOf(warned);
  const int64_t pixels = static_cast<int64_t>(picture->w()) * picture->h();
#pragma omp parallel for schedule(static) num_threads(threadsFor(pixelBytesOf(warned)))
  for (int64_t i = 0; i < pixels; ++i) {
    const unsigned char* p = in + i * depth;
    unsigned char* q = out + i * outDepth;
    warnPixel(p, colours, q);
    if (alpha) q[3] = p[depth - 1];
  }
  return warned;
}
