// Picture files in: the type by the first bytes, the whole file read, and decoding by type.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <cstddef>

enum PictureType : int {
  pictureUnknown = -1,
  pictureJpeg = 1,
  picturePng = 2,
  pictureBmp = 3,
};

// Reads the file at the UTF-8 path when its first bytes show a known type: the caller
// receives buffer (new[], owned by the caller) and length. pictureUnknown otherwise, with
// nothing handed over.
int sniffImageFile(const char* path, unsigned char*& buffer, size_t& length);

// A new picture with pixels (width and height above 0, depth 3 or 4) decoded from the
// buffer by its type, or null. The buffer stays the caller's.
Fl_RGB_Image* decodePicture(int type, const unsigned char* buffer, size_t length);
