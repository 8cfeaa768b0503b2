// The shared picture conventions: 8-bit pictures with packed rows, made over buffers they
// do not own, sized with checked 64-bit arithmetic, and dropped through releaseImage alone.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <memory>

// The largest pixel buffer a picture may have. The toolkit indexes pixels and computes
// copy sizes with int, so a buffer of 2^31 bytes or more would overrun inside it.
constexpr uint64_t maxPictureBytes = 0x7FFFFFFFu;

// Bytes of a packed width × height × depth buffer, or 0 when a side is 0 or the
// buffer would exceed maxPictureBytes.
size_t pictureBytes(uint64_t width, uint64_t height, uint64_t depth);

// An uninitialised byte buffer from new[] (release with delete[]); large ones are backed
// by huge pages where the system offers them, which saves most first-touch faults, or are
// the last large buffer released when that had the same size.
unsigned char* newPixelBuffer(size_t bytes);

// Frees the large buffer kept from the last release, if any, so that memory figures count
// only what live pictures hold.
void releaseSpareBuffer();

// A new picture over a fresh, uninitialised buffer that the picture does not own
// (alloc_array stays 0); null when pictureBytes gives 0. Release with releaseImage.
Fl_RGB_Image* newPicture(unsigned width, unsigned height, unsigned depth);

// Wraps an existing buffer (allocated with new[]) in a picture that does not own it.
Fl_RGB_Image* pictureOver(unsigned char* buffer, unsigned width, unsigned height, unsigned depth);

// The one way to drop any picture: the picture is deleted, then its buffer of packed rows
// (whoever owned it) is freed or, when large, kept for the next buffer of its size; the
// pointer becomes null. Null pointers are left alone.
void releaseImage(Fl_RGB_Image*& picture);

// Bytes of the picture's packed pixel buffer; 0 when the picture is null, has no buffer,
// or has a size that is zero or beyond maxPictureBytes, so 0 means "nothing to work on".
size_t pixelBytesOf(const Fl_RGB_Image* picture);

// The first byte of a picture's packed pixel rows (pixel (x, y) at (y·w + x)·d).
inline const unsigned char* pixelsOf(const Fl_RGB_Image* picture) { return picture->array; }
inline unsigned char* mutablePixelsOf(Fl_RGB_Image* picture) {
  return const_cast<unsigned char*>(picture->array);
}

// Drops an owned picture through releaseImage.
struct ImageReleaser {
  void operator()(Fl_RGB_Image* picture) const { releaseImage(picture); }
};

// Releases a picture when it goes out of scope, unless it was handed on with release().
using PictureGuard = std::unique_ptr<Fl_RGB_Image, ImageReleaser>;
