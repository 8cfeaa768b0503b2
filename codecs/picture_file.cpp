// Picture files in: the type told by the first bytes, the whole file read into memory,
// and decoding by type into pictures of depth 3 or 4 that the operators accept.
#include "codecs/picture_file.h"

#include "codecs/bmp.h"
#include "codecs/colour_profile.h"
#include "codecs/exif.h"
#include "codecs/jpeg_reader.h"
#include "codecs/png_reader.h"
#include "codecs/radiance_reader.h"
#include "codecs/tiff_reader.h"
#include "codecs/raw_reader.h"
#include "codecs/xmp.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/file_closer.h"
#include "platform/file_open.h"
#include "platform/paths.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

// A file of this size or less is never a picture; its first bytes decide the type.
constexpr size_t headerBytes = 32;

// TIFF's byte order and 42, or BigTIFF's 43, which libtiff reads too.
bool isTiff(const unsigned char* header) {
  const bool intel = header[0] == 'I' && header[1] == 'I' && header[3] == 0 &&
                     (header[2] == 42 || header[2] == 43);
  const bool motorola = header[0] == 'M' && header[1] == 'M' && header[2] == 0 &&
                        (header[3] == 42 || header[3] == 43);
  return intel || motorola;
}

// Camera raw files that show what they are in their first bytes: Canon's CR2 (a TIFF with
// "CR" after its header), CRW and CR3, Fujifilm's RAF, Olympus's ORF, Panasonic's RW2,
// Minolta's MRW and Sigma's X3F. The other raw formats are TIFFs to their first bytes.
bool isRawHeader(const unsigned char* header) {
  static const struct {
    size_t at;
    const char* bytes;
    size_t length;
  } signatures[] = {
      {0, "II*\0\x10\0\0\0CR", 10},
      {0, "II\x1a\0\0\0HEAPCCDR", 14},
      {4, "ftypcrx ", 8},
      {0, "FUJIFILMCCD-RAW", 15},
      {0, "IIRO", 4},
      {0, "IIRS", 4},
      {0, "MMOR", 4},
      {0, "IIU\0", 4},
      {0, "\0MRM", 4},
      {0, "FOVb", 4},
  };
  for (const auto& signature : signatures)
    if (std::memcmp(header + signature.at, signature.bytes, signature.length) == 0) return true;
  return false;
}

int typeOf(const unsigned char* header) {
  if (isRawHeader(header)) return pictureRaw;
  if (header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF) return pictureJpeg;
  // PNG's first byte is not examined: the letters after it are signature enough.
  if (header[1] == 'P' && header[2] == 'N' && header[3] == 'G') return picturePng;
  if (header[0] == 'B' && header[1] == 'M') return pictureBmp;
  if (isTiff(header)) return pictureTiff;
  if (looksLikeRadiance(header, headerBytes)) return pictureRadiance;
  return pictureUnknown;
}

// What the whole file shows beyond its first bytes: a TIFF is a camera raw file when its
// structure says it holds sensor data, told from the directories alone with no decoder
// asked, so that no picture program's TIFF goes to LibRaw.
int typeOfWhole(int type, const unsigned char* bytes, size_t length) {
  return type == pictureTiff && tiffHoldsSensorData(bytes, length) ? pictureRaw : type;
}

ReadStatus statusOf(int error) {
  return error == EACCES || error == EPERM ? readNotAllowed : readNotFound;
}

// Exactly count bytes, or false: the file ended sooner or could not be read.
bool readFully(int fd, unsigned char* out, size_t count) {
  while (count > 0) {
    const ssize_t got = read(fd, out, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    count -= size_t(got);
  }
  return true;
}

// Sets the status for what the size alone decides; true when the file may be read.
bool sizeAllows(PictureFile& file, uint64_t size, uint64_t maxBytes) {
  file.fileBytes = size;
  if (file.fileBytes > largestPictureFile || file.fileBytes > maxBytes) {
    file.status = readTooLarge;
    return false;
  }
  if (file.fileBytes <= headerBytes) {
    file.status = readNotPicture;
    return false;
  }
  return true;
}

// The descriptor is opened without blocking in case the name has come to stand for a FIFO
// or a device since it was examined; once it shows a regular file, reads may block again.
void readOpenFile(PictureFile& file, int fd, uint64_t maxBytes) {
  FileStatus info;
  if (!descriptorStatus(fd, info) || !info.regular) {
    file.status = readNotRegular;
    return;
  }
  if (!sizeAllows(file, info.size, maxBytes)) return;
  file.status = readNotPicture;
  if (!waitingReads(fd)) return;
  unsigned char header[headerBytes];
  if (!readFully(fd, header, headerBytes)) return;
  const int type = typeOf(header);
  if (type == pictureUnknown) return;
  const size_t length = size_t(file.fileBytes);
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
  std::memcpy(bytes.get(), header, headerBytes);
  if (!readFully(fd, bytes.get() + headerBytes, length - headerBytes)) return;
  file.status = readOk;
  file.type = typeOfWhole(type, bytes.get(), length);
  file.bytes = std::move(bytes);
  file.length = length;
}

bool hasPixels(const Fl_RGB_Image* picture) {
  return picture->w() > 0 && picture->h() > 0 && picture->array &&
         (picture->d() == 3 || picture->d() == 4);
}

enum TurnStep { noTurn, mirror, clockwise, counterClockwise };

// The steps that make the stored picture stand as EXIF orientation 1 … 8 says, each value
// naming where the stored first row and first column are meant to be: 2 mirrored left to
// right, 3 upside down, 4 the rows in reverse order, 5 rows as columns (transposed), 6 the
// first row on the right, 7 transposed across the other diagonal, 8 the first row on the left.
// Checked corner by corner against OpenCV's and ImageMagick's readings of the same files.
const TurnStep orientings[9][3] = {
    {},
    {},
    {mirror},
    {clockwise, clockwise},
    {clockwise, clockwise, mirror},
    {clockwise, mirror},
    {clockwise},
    {counterClockwise, mirror},
    {counterClockwise},
};

Fl_RGB_Image* turned(const Fl_RGB_Image* picture, TurnStep step) {
  if (step == mirror) return flipHorizontal(picture);
  return step == clockwise ? rotateClockwise(picture) : rotateCounterClockwise(picture);
}

FloatImagePtr turned(const FloatImage* image, TurnStep step) {
  if (step == mirror) return flipImageHorizontal(image);
  return step == clockwise ? rotateImageClockwise(image) : rotateImageCounterClockwise(image);
}

void replace(Fl_RGB_Image*& picture, Fl_RGB_Image* next) {
  releaseImage(picture);
  picture = next;
}

void replace(FloatImagePtr& image, FloatImagePtr next) { image = std::move(next); }

// Turns the picture (an 8-bit one or a float image) to stand as the orientation says; the
// orientation applied, or 1 with the picture as stored. Each step releases the picture
// before it, so that at most two exist. A step gives nothing only for a picture it cannot
// work on (an allocation that fails throws, as everywhere in the program), so when the first
// step works on the picture the others do too, and a picture the first cannot work on stays
// as stored.
template <class Held>
int orient(Held& picture, int orientation) {
  for (TurnStep step : orientings[orientation]) {
    if (step == noTurn) break;
    auto next = turned(&*picture, step);
    if (!next) return 1;
    replace(picture, std::move(next));
  }
  return orientation;
}

bool convertColours(Fl_RGB_Image* picture, const std::vector<unsigned char>& profile, bool) {
  return convertToSrgb(picture, profile.data(), profile.size());
}

bool convertColours(FloatImagePtr& image, const std::vector<unsigned char>& profile, bool linear) {
  return convertToSrgb(image.get(), profile.data(), profile.size(), linear);
}

// What the file carries beside its pixels applied: colours converted from an embedded
// profile, the orientation its camera recorded, and what outputs carry on, told as the
// output's pixels are. The orientation is the EXIF one, or where the EXIF data has none the
// XMP one, as exiftool and ImageMagick read them, or where neither has one the format's own
// (layout). Linear samples are converted as linear light.
template <class Held>
void applyEmbedded(Held& picture, EmbeddedData& embedded, DecodeReport& report, bool linear = false,
                   int layout = 1) {
  if (!embedded.profile.empty())
    report.converted = convertColours(picture, embedded.profile, linear);
  const std::vector<unsigned char>& exif = embedded.exif;
  const std::vector<unsigned char>& xmp = embedded.xmp;
  const int orientation = exifHasOrientation(exif.data(), exif.size())
                              ? exifOrientation(exif.data(), exif.size())
                          : xmp.empty() ? layout
                                        : xmpOrientation(xmp.data(), xmp.size());
  report.orientation = orient(picture, orientation);
  EmbeddedData& kept = report.metadata;
  kept.xmp = xmpForOutput(embedded.xmp.data(), embedded.xmp.size(), report.converted);
  kept.iptc = std::move(embedded.iptc);
  if (!exif.empty()) kept.exif = exifForOutput(exif.data(), exif.size(), report.converted);
}

// The samples turned and converted as a picture would be, linear light encoded, handed to
// the caller when it takes them; their bytes come back.
Fl_RGB_Image* wideRendering(WideSamples& samples, EmbeddedData& embedded, DecodeReport& report,
                            FloatImagePtr* wide) {
  applyEmbedded(samples.image, embedded, report, samples.linear, samples.orientation);
  if (samples.linear) encodeSrgb(samples.image.get());
  Fl_RGB_Image* picture = toPicture(samples.image.get());
  if (wide) *wide = std::move(samples.image);
  return picture;
}

}  // namespace

PictureFile readPictureFile(const char* path, uint64_t maxBytes) {
  PictureFile file;
  FileStatus info;
  if (!path || !pathStatus(path, info)) {
    file.error = path ? errno : 0;
    file.status = path ? statusOf(file.error) : readNotFound;
    return file;
  }
  if (!info.regular) {
    file.status = readNotRegular;
    return file;
  }
  if (!sizeAllows(file, info.size, maxBytes)) return file;
  const Descriptor fd(openForReading(path));
  if (fd.get() < 0) {
    file.error = errno;
    file.status = statusOf(file.error);
    return file;
  }
  readOpenFile(file, fd.get(), maxBytes);
  return file;
}

int sniffImageFile(const char* path, unsigned char*& buffer, size_t& length) {
  PictureFile file = readPictureFile(path);
  if (file.status != readOk) return pictureUnknown;
  buffer = file.bytes.release();
  length = file.length;
  return file.type;
}

int pictureTypeOf(const unsigned char* bytes, size_t length) {
  return bytes && length > headerBytes ? typeOfWhole(typeOf(bytes), bytes, length) : pictureUnknown;
}

int pictureTypeOfName(const char* path) {
  const std::string name = path ? fileNameOf(path) : "";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return pictureUnknown;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "png") return picturePng;
  if (extension == "jpg" || extension == "jpeg") return pictureJpeg;
  if (extension == "tif" || extension == "tiff") return pictureTiff;
  return pictureUnknown;
}

Fl_RGB_Image* decodePicture(int type, const unsigned char* buffer, size_t length,
                            uint64_t maxPixels, DecodeReport* report, FloatImagePtr* wide) {
  if (wide) wide->reset();
  DecodeReport scratch;
  DecodeReport& found = report ? *report : scratch;
  found = DecodeReport{};
  if (!buffer) return nullptr;
  // LibRaw turns the picture itself and hands over no camera data for outputs.
  if (type == pictureRaw) return decodeRaw(buffer, length, maxPixels, found, wide);
  Fl_RGB_Image* picture = nullptr;
  EmbeddedData embedded;
  // A 16-bit PNG keeps its samples only for a caller that takes them; the other high-range
  // formats always come as samples, and a caller that does not take them gets their bytes.
  WideSamples samples;
  if (type == pictureJpeg) picture = decodeJpeg(buffer, length, maxPixels, found, &embedded);
  if (type == picturePng)
    picture = decodePng(buffer, length, maxPixels, found, &embedded, wide ? &samples : nullptr);
  if (type == pictureBmp) picture = decodeBmp(buffer, length, maxPixels, &found);
  if (type == pictureTiff)
    picture = decodeTiff(buffer, length, maxPixels, found, &embedded, samples);
  if (type == pictureRadiance) decodeRadiance(buffer, length, maxPixels, found, samples);
  if (samples.image) return wideRendering(samples, embedded, found, wide);
  if (picture && !hasPixels(picture)) releaseImage(picture);
  if (picture) applyEmbedded(picture, embedded, found);
  return picture;
}
