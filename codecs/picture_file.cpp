// Picture files in: the type told by the first bytes, the whole file read into memory,
// and decoding by type into pictures of depth 3 or 4 that the operators accept.
#include "codecs/picture_file.h"

#include "codecs/bmp.h"
#include "codecs/jpeg_reader.h"
#include "imaging/image.h"
#include "imaging/parallel.h"

#include <FL/Fl_PNG_Image.H>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// A file of this size or less is never a picture; its first bytes decide the type.
constexpr size_t headerBytes = 32;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

int typeOf(const unsigned char* header) {
  if (header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF) return pictureJpeg;
  // PNG's first byte is not examined: the letters after it are signature enough.
  if (header[1] == 'P' && header[2] == 'N' && header[3] == 'G') return picturePng;
  if (header[0] == 'B' && header[1] == 'M') return pictureBmp;
  return pictureUnknown;
}

// The size as a signed 32-bit count, as the files this program takes are bounded by it.
bool fileLength(FILE* file, size_t& length) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(file);
  if (size <= off_t(headerBytes) || size > INT32_MAX) return false;
  length = static_cast<size_t>(size);
  return fseeko(file, 0, SEEK_SET) == 0;
}

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The toolkit sizes its PNG buffer with int arithmetic, so a header whose picture could not
// be held (after grey is widened to RGB, palettes to RGBA) never reaches it.
bool pngSizeFits(const unsigned char* buffer, size_t length) {
  if (length < 26 || bigEndian32(buffer + 12) != 0x49484452) return true;  // libpng refuses
  const unsigned colourType = buffer[25];
  const unsigned depth = colourType == 0 || colourType == 2 ? 3 : 4;
  return pictureBytes(bigEndian32(buffer + 16), bigEndian32(buffer + 20), depth) != 0;
}

// Grey (and grey with alpha) becomes RGB (RGBA): the operators work on colour pictures.
Fl_RGB_Image* widenGrey(const Fl_RGB_Image* grey) {
  const int depth = grey->d();
  Fl_RGB_Image* picture = newPicture(grey->w(), grey->h(), depth + 2);
  if (!picture) return nullptr;
  const unsigned char* in = pixelsOf(grey);
  unsigned char* out = mutablePixelsOf(picture);
  const int64_t count = int64_t(grey->w()) * grey->h();
#pragma omp parallel for schedule(static) num_threads(threadsFor(pixelBytesOf(picture)))
  for (int64_t i = 0; i < count; ++i) {
    const unsigned char* g = in + i * depth;
    unsigned char* p = out + i * (depth + 2);
    p[0] = p[1] = p[2] = g[0];
    if (depth == 2) p[3] = g[1];
  }
  return picture;
}

Fl_RGB_Image* decodePng(const unsigned char* buffer, size_t length) {
  if (length > INT32_MAX || !pngSizeFits(buffer, length)) return nullptr;
  Fl_RGB_Image* decoded = new Fl_PNG_Image("PNGIMAGE", buffer, static_cast<int>(length));
  const bool grey = decoded->w() > 0 && decoded->h() > 0 && decoded->array && decoded->d() <= 2;
  if (!grey) return decoded;
  Fl_RGB_Image* widened = widenGrey(decoded);
  releaseImage(decoded);
  return widened;
}

bool hasPixels(const Fl_RGB_Image* picture) {
  return picture->w() > 0 && picture->h() > 0 && picture->array &&
         (picture->d() == 3 || picture->d() == 4);
}

}  // namespace

int sniffImageFile(const char* path, unsigned char*& buffer, size_t& length) {
  if (!path) return pictureUnknown;
  File file(std::fopen(path, "rb"));
  size_t size = 0;
  if (!file || !fileLength(file.get(), size)) return pictureUnknown;
  unsigned char header[headerBytes] = {};
  if (std::fread(header, 1, headerBytes, file.get()) != headerBytes) return pictureUnknown;
  const int type = typeOf(header);
  if (type == pictureUnknown || std::fseek(file.get(), 0, SEEK_SET) != 0) return pictureUnknown;
  // A file that shrinks while it is read would leave part of the buffer unset.
  std::unique_ptr<unsigned char[]> content(new unsigned char[size]);
  if (std::fread(content.get(), 1, size, file.get()) != size) return pictureUnknown;
  buffer = content.release();
  length = size;
  return type;
}

Fl_RGB_Image* decodePicture(int type, const unsigned char* buffer, size_t length) {
  if (!buffer) return nullptr;
  Fl_RGB_Image* picture = nullptr;
  if (type == pictureJpeg) picture = decodeJpeg(buffer, length);
  if (type == picturePng) picture = decodePng(buffer, length);
  if (type == pictureBmp) picture = decodeBmp(buffer, length);
  if (picture && !hasPixels(picture)) releaseImage(picture);
  return picture;
}
