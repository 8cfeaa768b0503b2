// Picture allocation and release shared by every subsystem.
#include "imaging/image.h"

#include <new>

size_t pictureBytes(uint64_t width, uint64_t height, uint64_t depth) {
  if (width == 0 || height == 0 || depth == 0) return 0;
  // Each factor is at most 2^32, so compare by division to stay clear of 64-bit overflow.
  if (width > maxPictureBytes || height > maxPictureBytes / width) return 0;
  const uint64_t pixels = width * height;
  if (depth > maxPictureBytes / pixels) return 0;
  return static_cast<size_t>(pixels * depth);
}

size_t pixelBytesOf(const Fl_RGB_Image* picture) {
  if (!picture || !picture->array || picture->w() <= 0 || picture->h() <= 0 || picture->d() <= 0)
    return 0;
  return pictureBytes(static_cast<uint64_t>(picture->w()), static_cast<uint64_t>(picture->h()),
                      static_cast<uint64_t>(picture->d()));
}

Fl_RGB_Image* pictureOver(unsigned char* buffer, unsigned width, unsigned height, unsigned depth) {
  Fl_RGB_Image* picture = new Fl_RGB_Image(buffer, static_cast<int>(width),
                                           static_cast<int>(height), static_cast<int>(depth), 0);
  picture->alloc_array = 0;
  return picture;
}

Fl_RGB_Image* newPicture(unsigned width, unsigned height, unsigned depth) {
  const size_t bytes = pictureBytes(width, height, depth);
  if (bytes == 0) return nullptr;
  return pictureOver(new unsigned char[bytes], width, height, depth);
}

void releaseImage(Fl_RGB_Image*& picture) {
  if (!picture) return;
  if (picture->array && !picture->alloc_array) delete[] picture->array;
  delete picture;
  picture = nullptr;
}
