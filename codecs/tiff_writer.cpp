// TIFF encoding with libtiff into a file held in memory (libtiff seeks back and forth while
// it writes its directories), then written whole by writeFileSafely.
#include "codecs/tiff_writer.h"

#include "codecs/exif.h"
#include "codecs/sample_word.h"
#include "codecs/save_progress.h"
#include "codecs/write_failure.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* outOfMemory = "out of memory";
constexpr size_t stripTarget = 256 * 1024;                      // bytes of samples a strip holds
constexpr uint64_t bigTiffFrom = uint64_t(3584) * 1024 * 1024;  // samples past this: BigTIFF

// The samples to store, one row at a time: bytes of a picture or floats as 16-bit words.
struct Source {
  int width;
  int height;
  int channels;
  int bits;
  const unsigned char* bytes;  // 8 bits
  const float* samples;        // 16 bits
  size_t rowSamples() const { return size_t(width) * size_t(channels); }
  size_t rowBytes() const { return rowSamples() * size_t(bits / 8); }
  // The row's samples as libtiff takes them, in the machine's order.
  const void* row(int y, uint16_t* words) const {
    const size_t first = size_t(y) * rowSamples();
    if (bits == 8) return bytes + first;
    for (size_t i = 0; i < rowSamples(); ++i) words[i] = wordOfSample(samples[first + i]);
    return words;
  }
};

// The file as libtiff makes it; a write past the end fills the gap with zeros.
struct MemoryFile {
  unsigned char* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
  uint64_t at = 0;
  bool outOfMemory = false;
  std::string error;  // libtiff's first error
  ~MemoryFile() { std::free(data); }
};

MemoryFile& fileOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = fileOf(handle);
  const uint64_t n =
      file.at >= file.size ? 0 : std::min<uint64_t>(uint64_t(size), file.size - file.at);
  if (n) std::memcpy(buffer, file.data + file.at, size_t(n));
  file.at += n;
  return tmsize_t(n);
}

bool reserve(MemoryFile& file, uint64_t end) {
  if (end <= file.capacity) return true;
  const uint64_t capacity = std::max(end, file.capacity + file.capacity / 2 + 65536);
  if (capacity > SIZE_MAX) return false;
  void* grown = std::realloc(file.data, size_t(capacity));
  if (!grown) return false;
  file.data = static_cast<unsigned char*>(grown);
  file.capacity = capacity;
  return true;
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = fileOf(handle);
  const uint64_t end = file.at + uint64_t(size);
  if (!reserve(file, end)) {
    file.outOfMemory = true;
    return -1;
  }
  if (file.at > file.size) std::memset(file.data + file.size, 0, size_t(file.at - file.size));
  std::memcpy(file.data + file.at, buffer, size_t(size));
  file.at = end;
  file.size = std::max(file.size, end);
  return size;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = fileOf(handle);
  const uint64_t base = whence == SEEK_CUR ? file.at : whence == SEEK_END ? file.size : 0;
  file.at = base + offset;
  return file.at;
}

int closeMemory(thandle_t) { return 0; }

toff_t sizeOfMemory(thandle_t handle) { return fileOf(handle).size; }

int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

int keepError(TIFF*, void* user, const char*, const char* format, va_list values) {
  MemoryFile& file = *static_cast<MemoryFile*>(user);
  if (!file.error.empty()) return 1;
  char text[256];
  std::vsnprintf(text, sizeof text, format, values);
  file.error = text;
  return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

TiffHandle openMemory(MemoryFile& file, bool big) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, &file);
  TiffHandle tiff(TIFFClientOpenExt("memory", big ? "w8" : "w", &file, readMemory, writeMemory,
                                    seekMemory, closeMemory, sizeOfMemory, mapNothing, unmapNothing,
                                    options));
  TIFFOpenOptionsFree(options);
  return tiff;
}

template <typename T>
void put(unsigned char* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

// One value of the field stored as libtiff keeps it: size bytes of an integer or float.
void storeValue(TIFFDataType type, int size, double value, unsigned char* out) {
  const bool real =
      type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
  const bool sign =
      type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
  const int64_t whole = sign ? int64_t(value) : int64_t(uint64_t(value < 0 ? 0 : value));
  if (real && size == 4)
    put(out, float(value));
  else if (real)
    put(out, value);
  else if (size == 1)
    put(out, uint8_t(whole));
  else if (size == 2)
    put(out, uint16_t(whole));
  else if (size == 4)
    put(out, uint32_t(whole));
  else
    put(out, whole);
}

// A lone value passed by value, as libtiff's variable arguments read it.
bool setOne(TIFF* tiff, uint32_t tag, TIFFDataType type, double value) {
  switch (type) {
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
      return TIFFSetField(tiff, tag, value);
    case TIFF_LONG:
    case TIFF_IFD:
      return TIFFSetField(tiff, tag, uint32_t(value < 0 ? 0 : value));
    case TIFF_SLONG:
      return TIFFSetField(tiff, tag, int32_t(value));
    case TIFF_LONG8:
    case TIFF_IFD8:
      return TIFFSetField(tiff, tag, uint64_t(value < 0 ? 0 : value));
    case TIFF_SLONG8:
      return TIFFSetField(tiff, tag, int64_t(value));
    default:
      return TIFFSetField(tiff, tag, int(value));
  }
}

// The entry in the form libtiff gives its tag in the current directory; false when it does
// not know the tag or the values do not fit.
bool setField(TIFF* tiff, const ExifField& field) {
  const TIFFField* known = TIFFFindField(tiff, field.tag, TIFF_ANY);
  if (!known) return false;
  const TIFFDataType type = TIFFFieldDataType(known);
  const bool text = !field.bytes.empty() || field.numbers.empty();
  if (type == TIFF_ASCII) {
    if (!text) return false;
    const std::string value(field.bytes.begin(), field.bytes.end());
    return TIFFSetField(tiff, field.tag, value.c_str());
  }
  const size_t count = text ? field.bytes.size() : field.numbers.size();
  const int size = TIFFFieldSetGetSize(known);
  const int writeCount = TIFFFieldWriteCount(known);
  const bool passCount = TIFFFieldPassCount(known);
  const bool variable =
      writeCount == TIFF_VARIABLE || writeCount == TIFF_VARIABLE2 || writeCount == TIFF_SPP;
  if (count == 0 || size <= 0 || size > 8) return false;
  if (!passCount && !variable && writeCount == 1)
    return setOne(tiff, field.tag, type, text ? field.bytes[0] : field.numbers[0]);
  if (!passCount && !variable && size_t(writeCount) != count) return false;
  if (passCount && TIFFFieldSetGetCountSize(known) == 2 && count > 65535) return false;
  if (count > UINT32_MAX / 8) return false;
  std::vector<unsigned char> values(count * size_t(size));
  for (size_t i = 0; i < count; ++i)
    storeValue(type, size, text ? field.bytes[i] : field.numbers[i], &values[i * size_t(size)]);
  if (passCount) return TIFFSetField(tiff, field.tag, uint32_t(count), values.data());
  return TIFFSetField(tiff, field.tag, values.data());
}

// IFD0's entries that say something of the photo rather than of its old storage.
bool keptInImage(uint16_t tag) {
  static const uint16_t kept[] = {
      TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,        TIFFTAG_MODEL,         TIFFTAG_SOFTWARE,
      TIFFTAG_DATETIME,         TIFFTAG_ARTIST,      TIFFTAG_HOSTCOMPUTER,  TIFFTAG_COPYRIGHT,
      TIFFTAG_XRESOLUTION,      TIFFTAG_YRESOLUTION, TIFFTAG_RESOLUTIONUNIT};
  return std::find(std::begin(kept), std::end(kept), tag) != std::end(kept);
}

// The part's entries as a directory of its own, written ahead of the image's; its offset,
// or 0 when it has no entry libtiff takes.
uint64_t writePart(TIFF* tiff, const std::vector<ExifField>& fields, ExifPart part) {
  // Both give 0 when the directory is set up.
  if (part == ExifPart::exif ? TIFFCreateEXIFDirectory(tiff) : TIFFCreateGPSDirectory(tiff))
    return 0;
  bool any = false;
  for (const ExifField& field : fields)
    if (field.part == part && setField(tiff, field)) any = true;
  uint64_t offset = 0;
  if (any && !TIFFWriteCustomDirectory(tiff, &offset)) offset = 0;
  TIFFFreeDirectory(tiff);
  return offset;
}

struct PartOffsets {
  uint64_t exif = 0;
  uint64_t gps = 0;
};

// The Exif and GPS directories first, so the image's directory can link to them when
// it is written.
PartOffsets writeParts(TIFF* tiff, const std::vector<ExifField>& fields) {
  PartOffsets offsets;
  if (fields.empty()) return offsets;
  offsets.exif = writePart(tiff, fields, ExifPart::exif);
  offsets.gps = writePart(tiff, fields, ExifPart::gps);
  TIFFCreateDirectory(tiff);
  return offsets;
}

void setMetadata(TIFF* tiff, const EmbeddedData& metadata, const std::vector<ExifField>& fields,
                 const PartOffsets& offsets) {
  for (const ExifField& field : fields)
    if (field.part == ExifPart::first && keptInImage(field.tag)) setField(tiff, field);
  if (offsets.exif) TIFFSetField(tiff, TIFFTAG_EXIFIFD, offsets.exif);
  if (offsets.gps) TIFFSetField(tiff, TIFFTAG_GPSIFD, offsets.gps);
  if (!metadata.xmp.empty() && metadata.xmp.size() <= UINT32_MAX)
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(metadata.xmp.size()), metadata.xmp.data());
  if (!metadata.iptc.empty() && metadata.iptc.size() <= UINT32_MAX - 3) {
    // Padded to four bytes, as Photoshop writes it; libtiff counts in the form it sets the
    // tag in (bytes in 4.5, LONGs in some releases).
    std::vector<unsigned char> padded(metadata.iptc);
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    const TIFFField* field = TIFFFindField(tiff, TIFFTAG_RICHTIFFIPTC, TIFF_ANY);
    const int unit = field ? std::max(1, TIFFFieldSetGetSize(field)) : 1;
    TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, uint32_t(padded.size() / size_t(unit)), padded.data());
  }
}

void setLayout(TIFF* tiff, const Source& source) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(source.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(source.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, source.channels);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, source.bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const size_t rows = std::max<size_t>(1, stripTarget / source.rowBytes());
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(std::min<size_t>(rows, size_t(source.height))));
  if (source.channels == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
}

// The rows encoded one after the other; libtiff's predictor works on its own copy of each.
bool writeRows(TIFF* tiff, const Source& source, const SaveProgress& progress) {
  std::unique_ptr<uint16_t[]> words;
  if (source.bits == 16) {
    words.reset(new (std::nothrow) uint16_t[source.rowSamples()]);
    if (!words) return false;
  }
  std::vector<unsigned char> row(source.rowBytes());
  reportSaveProgress(progress, 0, source.height);
  for (int y = 0; y < source.height; ++y) {
    std::memcpy(row.data(), source.row(y, words.get()), row.size());
    if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) return false;
    if (y + 1 < source.height) reportSaveProgress(progress, y + 1, source.height);
  }
  return true;
}

// The whole file made in memory; false with the reason when it could not be.
bool encode(const Source& source, const SaveProgress& progress, const EmbeddedData& metadata,
            MemoryFile& file, std::string& reason) {
  const bool big = uint64_t(source.rowBytes()) * uint64_t(source.height) > bigTiffFrom;
  TiffHandle tiff = openMemory(file, big);
  bool done = false;
  if (tiff) {
    const std::vector<ExifField> fields = exifFields(metadata.exif.data(), metadata.exif.size());
    const PartOffsets offsets = writeParts(tiff.get(), fields);
    setLayout(tiff.get(), source);
    setMetadata(tiff.get(), metadata, fields, offsets);
    done = writeRows(tiff.get(), source, progress) && TIFFWriteDirectory(tiff.get());
    tiff.reset();
  }
  if (done && file.error.empty() && !file.outOfMemory) return true;
  reason = file.outOfMemory || file.error.empty() ? outOfMemory : "TIFF: " + file.error;
  return false;
}

bool writeSource(const Source& source, const char* path, const SaveProgress& progress,
                 const EmbeddedData& metadata, std::string* reason) {
  return writeExplained(
      path,
      [&](FILE* out, std::string& why) {
        MemoryFile file;
        if (!encode(source, progress, metadata, file, why)) return false;
        errno = 0;
        if (std::fwrite(file.data, 1, size_t(file.size), out) == file.size) return true;
        why = systemReason(errno);
        return false;
      },
      reason);
}

bool refuse(const std::string& refused, std::string* reason) {
  if (reason) *reason = refused;
  return false;
}

}  // namespace

bool writeTiff(const Fl_RGB_Image* picture, const char* path, const SaveProgress& progress,
               const EmbeddedData& metadata, std::string* reason) {
  const std::string refused = refusedPicture(picture, path);
  if (!refused.empty()) return refuse(refused, reason);
  const Source source{picture->w(),
                      picture->h(),
                      picture->d(),
                      8,
                      reinterpret_cast<const unsigned char*>(picture->array),
                      nullptr};
  return writeSource(source, path, progress, metadata, reason);
}

bool writeTiff16(const FloatImage* image, const char* path, const SaveProgress& progress,
                 const EmbeddedData& metadata, std::string* reason) {
  const std::string refused = refusedImage(image, path);
  if (!refused.empty()) return refuse(refused, reason);
  const Source source{image->width, image->height, image->channels,
                      16,           nullptr,       image->pixels.get()};
  return writeSource(source, path, progress, metadata, reason);
}
