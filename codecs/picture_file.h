// Picture files in: the type by the first bytes, the whole file read, and decoding by type.
#pragma once

#include "codecs/decode_report.h"
#include "codecs/embedded_data.h"
#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum PictureType : int {
  pictureUnknown = -1,
  pictureJpeg = 1,
  picturePng = 2,
  pictureBmp = 3,
  pictureTiff = 4,      // libtiff
  pictureRaw = 5,       // camera raw, through LibRaw
  pictureRadiance = 6,  // Radiance RGBE (.hdr)
};

// The files this program takes are bounded by a signed 32-bit count.
constexpr uint64_t largestPictureFile = INT32_MAX;

// Why a file gave no buffer, or readOk.
enum ReadStatus : int {
  readOk = 0,
  readNotFound,    // nothing at the path, or a path that cannot be followed
  readNotAllowed,  // there, but this user may not read it
  readNotRegular,  // a folder, FIFO, device or socket: never opened for reading
  readTooLarge,    // over 2 GB, or longer than the caller's limit
  readNotPicture,  // 32 bytes or less, no known signature, or shorter than it said
};

// A whole picture file in memory, owned here.
struct PictureFile {
  ReadStatus status = readNotFound;
  int type = pictureUnknown;
  std::unique_ptr<unsigned char[]> bytes;
  size_t length = 0;
  uint64_t fileBytes = 0;  // the file's size, also when it was too large to read
  int error = 0;           // for readNotFound and readNotAllowed: the system's errno, if any
};

// Reads the regular file at the UTF-8 path whole when it is at most maxBytes (and 2 GB)
// long and its first bytes show a known type. What is not a regular file is never opened
// for reading, so a FIFO or a device never blocks; fileBytes is set whenever the file's
// size is known. A file that shrinks while it is read gives readNotPicture, never part of
// a buffer.
PictureFile readPictureFile(const char* path, uint64_t maxBytes = UINT64_MAX);

// The type that bytes already in memory (standard input, say) show as a file's would:
// pictureUnknown for 32 bytes or fewer, or without a known signature. A TIFF whose first
// directory has a DNGVersion entry is pictureRaw, as readPictureFile types it.
int pictureTypeOf(const unsigned char* bytes, size_t length);

// The type an output's file name asks for by its extension, in any case: picturePng for
// .png, pictureJpeg for .jpg and .jpeg, pictureTiff for .tif and .tiff (the formats
// written), pictureUnknown for any other.
int pictureTypeOfName(const char* path);

// readPictureFile with no size limit, for the callers that want the buffer alone: the
// buffer (new[], the caller's) and length of a known type, or pictureUnknown with nothing
// handed over.
int sniffImageFile(const char* path, unsigned char*& buffer, size_t& length);

// A new picture with pixels (width and height above 0, depth 3 or 4) decoded from the
// buffer by its type, or null. Pictures of more than maxPixels pixels are refused from their
// header, before the decoder allocates anything of their size. The picture stands as the
// camera meant (the orientation of its EXIF data applied, from a JPEG's APP1 segment, a
// PNG's eXIf chunk or a TIFF's first directory; a Radiance file's resolution line) and its
// colours are sRGB (an embedded ICC profile of another RGB space converted; a damaged one
// ignored); the report's metadata says so too. The report, when
// given, is filled anew. The buffer stays the caller's.
// When wide is given and the file holds more than 8 bits a sample (16-bit PNG or TIFF, float
// TIFF, camera raw, Radiance), *wide gets its samples as a float colour image (3 or 4
// channels, turned and converted as the picture is) and the picture is their 8-bit rendering
// (toPicture); otherwise *wide is left null. Linear light (camera raw, Radiance, float TIFF)
// comes out sRGB-encoded, so the operators see it as they see an 8-bit photo's bytes.
Fl_RGB_Image* decodePicture(int type, const unsigned char* buffer, size_t length,
                            uint64_t maxPixels = UINT64_MAX, DecodeReport* report = nullptr,
                            FloatImagePtr* wide = nullptr);
