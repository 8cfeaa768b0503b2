// Picture allocation and release shared by every subsystem: checked sizes, buffers the
// pictures do not own, and the one release path for any picture.
#include "imaging/image.h"

#include <mutex>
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

// The last large buffer released, kept for the next buffer of the same size: an operator
// applied again, or the next photo of a batch, then writes to pages already in memory
// instead of fresh ones that the system must find and zero first. One buffer at most, and
// only until the next large buffer is asked for. Under AddressSanitizer every release
// frees, so that a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool keepsSpare = false;
#else
constexpr bool keepsSpare = true;
#endif

struct Spare {
  std::mutex lock;
  unsigned char* buffer = nullptr;
  size_t bytes = 0;
};

Spare& spare() {
  static Spare kept;
  return kept;
}

// The spare when it has the size asked for; any other is freed, as keeping it longer
// would only add to the memory of the buffer asked for.
unsigned char* takeSpare(size_t bytes) {
  unsigned char* buffer;
  size_t size;
  {
    std::lock_guard<std::mutex> guard(spare().lock);
    buffer = spare().buffer;
    size = spare().bytes;
    spare().buffer = nullptr;
    spare().bytes = 0;
  }
  if (size == bytes) return buffer;
  delete[] buffer;
  return nullptr;
}

// Keeps a released buffer as the spare, or frees it when it is small.
void dropBuffer(unsigned char* buffer, size_t bytes) {
  if (!keepsSpare || bytes < hugePagesFrom) {
    delete[] buffer;
    return;
  }
  unsigned char* old;
  {
    std::lock_guard<std::mutex> guard(spare().lock);
    old = spare().buffer;
    spare().buffer = buffer;
    spare().bytes = bytes;
  }
  delete[] old;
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
  if (keepsSpare && bytes >= hugePagesFrom)
    if (unsigned char* kept = takeSpare(bytes)) return kept;
  unsigned char* buffer = new unsigned char[bytes];
  preferHugePages(buffer, bytes);
  return buffer;
}

// No spare has 0 bytes, so whatever is kept is freed.
void releaseSpareBuffer() { takeSpare(0); }

Fl_RGB_Image* newPicture(unsigned width, unsigned height, unsigned depth) {
  const size_t bytes = pictureBytes(width, height, depth);
  if (bytes == 0) return nullptr;
  return pictureOver(newPixelBuffer(bytes), width, height, depth);
}

void releaseImage(Fl_RGB_Image*& picture) {
  if (!picture) return;
  unsigned char* buffer = mutablePixelsOf(picture);
  // A buffer of packed rows is new[]'s whoever owns it (the toolkit's own copies too), so
  // it may serve again; the toolkit frees any other it owns.
  const bool packed = picture->ld() == 0 || picture->ld() == picture->w() * picture->d();
  const bool ours = buffer && (packed || !picture->alloc_array);
  const size_t bytes = packed ? pixelBytesOf(picture) : 0;
  if (ours) picture->alloc_array = 0;
  delete picture;
  picture = nullptr;
  if (ours) dropBuffer(buffer, bytes);
}
