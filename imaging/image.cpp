// Picture allocation and release shared by every subsystem: checked sizes, buffers the
// pictures do not own, and the one release path for any picture.
#include "imaging/image.h"

#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Below this a picture touches too few pages for the advice to pay for its system call.
constexpr size_t hugePagesFrom = size_t(4) << 20;

void preferHugePages(unsigned char* buffer, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < hugePagesFrom) return;
  // Only whole pages inside the buffer may be advised; the allocator owns the rest.
  constexpr uintptr_t page = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(page - 1);
  // Advice only: where it is refused, the buffer is simply backed by ordinary pages.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)bytes;
#endif
}

}  // namespace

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

unsigned char* newPixelBuffer(size_t bytes) {
  unsigned char* buffer = new unsigned char[bytes];
  preferHugePages(buffer, bytes);
  return buffer;
}

Fl_RGB_Image* newPicture(unsigned width, unsigned height, unsigned depth) {
  const size_t bytes = pictureBytes(width, height, depth);
  if (bytes == 0) return nullptr;
  return pictureOver(newPixelBuffer(bytes), width, height, depth);
}

void releaseImage(Fl_RGB_Image*& picture) {
  if (!picture) return;
  if (picture->array && !picture->alloc_array) delete[] picture->array;
  delete picture;
  picture = nullptr;
}
