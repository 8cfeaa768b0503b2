// The single-precision image: samples in a picture-style buffer, made with checked sizes,
// and its way back to an 8-bit picture. Decoders of high-range files and the operators share it.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <memory>

// Samples live in a picture-style pixel buffer (huge pages for large images, which saves
// most first-touch page faults) and go back to it as bytes.
struct FloatBufferRelease {
  void operator()(float* samples) const;
};

// width × height pixels of `channels` samples on the scale 0 (byte 0) to 1 (byte 255),
// rows packed. 3 or 4 channels for a colour image, 1 for a luminance image. A high-range
// photo's samples are on the same scale and may lie above 1.
struct FloatImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<float[], FloatBufferRelease> pixels;

  size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  size_t sampleCount() const { return pixelCount() * static_cast<size_t>(channels); }
};

using FloatImagePtr = std::unique_ptr<FloatImage>;

// An uninitialised image; null when a side is not positive or the samples would not fit
// a picture (so toPicture can always take it back).
FloatImagePtr newFloatImage(int width, int height, int channels);

// One sample as a byte: rounded to nearest, below 0 to 0, 1 and above (or not a number) to 255.
inline unsigned char byteOfSample(float v) {
  if (!(v < 1.0f)) return 255;  // a non-number lands here too
  if (v <= 0.0f) return 0;
  return static_cast<unsigned char>(static_cast<int>(v * 255.0f + 0.5f));
}

// Every sample back to a byte, the fourth channel too, as a picture that does not own its
// buffer (release with releaseImage); null for a null image.
Fl_RGB_Image* toPicture(const FloatImage* image);
