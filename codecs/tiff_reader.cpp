// TIFF decoding with libtiff from a buffer of known length: the file mapped from memory,
// messages caught per handle, and each strip or tile decoded and placed in the picture.
#include "codecs/tiff_reader.h"

#include "codecs/exif.h"
#include "codecs/decode_report.h"
#include "imaging/image.h"
#include "platform/parallel.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Warnings kept for the report: a file of many odd tags says the same thing each time.
constexpr size_t warningsKept = 8;
// libtiff allocates its own tables (strip offsets, codec state) up to this, one at a time.
constexpr tmsize_t libtiffAllocation = tmsize_t(256) << 20;
// A strip or tile may overhang the picture (a small picture in one large tile), and hold
// extra samples beside alpha, yet never take more than twice the float image's bytes and
// this beside: more means a header that lies.
constexpr uint64_t unitSlack = uint64_t(4) << 20;
// All of them together overhang more (tall thin tiles), but a header declaring thousands of
// samples a pixel in thousands of strips would have every one decoded for four channels.
constexpr uint64_t unitsOverhang = 8;

// The buffer libtiff reads, as a file that it maps whole.
struct Session {
  const unsigned char* data;
  size_t length;
  uint64_t position;
  DecodeReport* report;
  bool readingPixels;  // past the directory, every message is about the pixels
};

tmsize_t readMemory(thandle_t handle, void* out, tmsize_t size) {
  Session& s = *static_cast<Session*>(handle);
  if (size <= 0 || s.position >= s.length) return 0;
  const size_t count = std::min<uint64_t>(uint64_t(size), s.length - s.position);
  std::memcpy(out, s.data + s.position, count);
  s.position += count;
  return tmsize_t(count);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
  Session& s = *static_cast<Session*>(handle);
  const uint64_t from = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
  s.position = from + offset;
  return s.position;
}

int closeNothing(thandle_t) { return 0; }

toff_t sizeOfMemory(thandle_t handle) { return static_cast<Session*>(handle)->length; }

int mapMemory(thandle_t handle, void** base, toff_t* size) {
  Session& s = *static_cast<Session*>(handle);
  *base = const_cast<unsigned char*>(s.data);
  *size = s.length;
  return 1;
}

void unmapNothing(thandle_t, void*, toff_t) {}

std::string messageOf(const char* module, const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  return module && *module ? std::string(module) + ": " + text : std::string(text);
}

// Returning 1 keeps libtiff from passing the message on to its global handler.
int noteError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<Session*>(user)->report->damaged = true;
  return 1;
}

int noteWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  Session& s = *static_cast<Session*>(user);
  if (s.readingPixels) {
    s.report->damaged = true;
  } else if (s.report->warnings.size() < warningsKept) {
    s.report->warnings.push_back(messageOf(module, format, arguments));
  }
  return 1;
}

// The global handlers print to the standard error; messages about no handle in particular
// (there are a few in libtiff's codecs) are dropped instead.
void silenceLibtiff() {
  static const bool silenced = (TIFFSetErrorHandler(nullptr), TIFFSetWarningHandler(nullptr), true);
  (void)silenced;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle openTiff(Session& s) {
  silenceLibtiff();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, libtiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, noteError, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(options, noteWarning, &s);
  // "r" with the file mapped: strips are decoded straight from the buffer.
  TiffHandle tiff(TIFFClientOpenExt("memory", "r", &s, readMemory, writeNothing, seekMemory,
                                    closeNothing, sizeOfMemory, mapMemory, unmapNothing, options));
  TIFFOpenOptionsFree(options);
  return tiff;
}

enum SampleKind { bytes8, words16, floats32 };

// How the first page stores its pixels, as far as this reader reads them.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  SampleKind kind = bytes8;
  unsigned sampleBytes = 1;
  uint16_t samples = 1;  // per pixel, extra samples included
  int colours = 1;       // 1 grey or 3 RGB, the first samples
  bool alpha = false;    // the first extra sample
  bool associated = false;
  bool whiteIsZero = false;
  bool separate = false;  // one plane a sample
  bool tiled = false;
  uint32_t unitWidth = 0;  // of a tile, or the picture's width for strips
  uint32_t unitHeight = 0;
  int channels() const { return alpha ? 4 : 3; }
  unsigned unitSamples() const { return separate ? 1 : samples; }
  uint64_t unitBytes() const {
    return uint64_t(unitWidth) * unitHeight * unitSamples() * sampleBytes;
  }
  uint64_t unitsAcross() const { return (uint64_t(width) + unitWidth - 1) / unitWidth; }
  uint64_t unitsDown() const { return (uint64_t(height) + unitHeight - 1) / unitHeight; }
  uint64_t planes() const { return separate ? samples : 1; }
};

bool kindOf(uint16_t bits, uint16_t format, Layout& l) {
  const bool integer = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
  if (bits == 8 && integer)
    l.kind = bytes8;
  else if (bits == 16 && integer)
    l.kind = words16;
  else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP)
    l.kind = floats32;
  else
    return false;
  l.sampleBytes = bits / 8u;
  return true;
}

// The colour model of the samples; JPEG's YCbCr is turned into RGB by libtiff itself.
bool coloursOf(TIFF* tiff, Layout& l) {
  uint16_t photometric = 0;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    photometric = PHOTOMETRIC_RGB;
  if (photometric == PHOTOMETRIC_RGB)
    l.colours = 3;
  else if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
    l.colours = 1;
  else
    return false;
  l.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
  return l.samples >= l.colours;
}

bool unitsOf(TIFF* tiff, Layout& l) {
  l.tiled = TIFFIsTiled(tiff) != 0;
  if (l.tiled) {
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &l.unitWidth) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &l.unitHeight))
      return false;
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    l.unitWidth = l.width;
    l.unitHeight = std::min(std::max<uint32_t>(rows, 1), l.height);
  }
  if (l.unitWidth == 0 || l.unitHeight == 0) return false;
  // The picture was admitted, so its float bytes are below 2^33; two 32-bit sides make less
  // than 2^64, and once they are within the limit, the samples (16-bit) cannot overflow.
  const uint64_t floatBytes = uint64_t(l.width) * l.height * unsigned(l.channels()) * sizeof(float);
  const uint64_t limit = 2 * floatBytes + unitSlack;
  if (uint64_t(l.unitWidth) * l.unitHeight > limit || l.unitBytes() > limit) return false;
  // Divided rather than multiplied: the count of units times their bytes may not fit.
  const uint64_t units =
      (unitsOverhang * floatBytes + unitSlack) / std::max<uint64_t>(l.unitBytes(), 1);
  const uint64_t perPlane = l.unitsAcross() * l.unitsDown();
  return perPlane <= units && l.planes() <= units / perPlane;
}

bool readLayout(TIFF* tiff, Layout& l) {
  uint16_t bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  l.separate = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  if (!kindOf(bits, format, l) || !coloursOf(tiff, l)) return false;
  l.alpha = l.samples > l.colours;
  uint16_t extras = 0;
  uint16_t* kinds = nullptr;
  if (l.alpha && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0)
    l.associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  return true;
}

// Where one strip or tile lands: its first pixel, the part of it inside the picture, its
// samples (a plane's one, or all of them).
struct Unit {
  uint32_t x, y;
  uint32_t width, rows;
  unsigned firstSample;
};

// Sample s of a stored pixel goes to channel channelOf[s]: grey to the first three (−2), the
// colours to theirs, the first extra sample to alpha, the others nowhere (−1).
struct Placement {
  int channelOf[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  explicit Placement(const Layout& l) {
    for (int s = 0; s < l.colours; ++s) channelOf[s] = l.colours == 1 ? -2 : s;
    if (l.alpha) channelOf[l.colours] = 3;
  }
  int of(unsigned sample) const { return sample < 8 ? channelOf[sample] : -1; }
};

unsigned char valueOf(unsigned char v, bool invert) {
  return invert ? static_cast<unsigned char>(255 - v) : v;
}
float valueOf(uint16_t v, bool invert) { return float(invert ? 65535 - v : v) * wordScale; }
float valueOf(float v, bool invert) { return invert ? 1.0f - v : v; }

// The unit's decoded samples (In) put into the picture's pixels (Out), channels of them a
// pixel, width a row.
template <class In, class Out>
void place(const unsigned char* decoded, const Layout& l, const Unit& u, Out* pixels) {
  const Placement placement(l);
  const unsigned samples = l.unitSamples();
  const size_t rowSamples = size_t(l.unitWidth) * samples;
  const int channels = l.channels();
  for (uint32_t r = 0; r < u.rows; ++r) {
    const In* in = reinterpret_cast<const In*>(decoded) + r * rowSamples;
    Out* out = pixels + (size_t(u.y + r) * l.width + u.x) * size_t(channels);
    for (uint32_t x = 0; x < u.width; ++x, in += samples, out += channels)
      for (unsigned s = 0; s < samples; ++s) {
        const int channel = placement.of(u.firstSample + s);
        if (channel == -1) continue;
        const Out v = valueOf(in[s], l.whiteIsZero && channel != 3);
        if (channel == -2)
          out[0] = out[1] = out[2] = v;
        else
          out[channel] = v;
      }
  }
}

// Decodes the unit into the buffer, zero where the data gives nothing. A unit whose data runs
// past the end of the file is decoded from what is there, which libtiff will not do itself.
// True when any of it decoded; the buffer is left as it was when none did.
bool decodeUnit(TIFF* tiff, const Session& s, const Layout& l, uint32_t index,
                std::vector<unsigned char>& buffer) {
  const tmsize_t size = tmsize_t(buffer.size());
  const tmsize_t got = l.tiled ? TIFFReadEncodedTile(tiff, index, buffer.data(), size)
                               : TIFFReadEncodedStrip(tiff, index, buffer.data(), size);
  if (got > 0) {
    std::memset(buffer.data() + got, 0, size_t(size - got));
    return true;
  }
  const uint64_t at = TIFFGetStrileOffset(tiff, index);
  const uint64_t stored = TIFFGetStrileByteCount(tiff, index);
  if (at == 0 || at >= s.length || stored <= s.length - at) return false;
  // libtiff may reverse the bits of the data it is given: a copy of what is there.
  std::vector<unsigned char> there(s.data + at, s.data + s.length);
  std::memset(buffer.data(), 0, buffer.size());
  TIFFReadFromUserBuffer(tiff, index, there.data(), tmsize_t(there.size()), buffer.data(), size);
  return true;
}

// Every strip or tile of every plane decoded and placed; false when none decoded. A libtiff
// handle serves one thread, so each thread but the first reads through a handle of its own
// on the same bytes; each unit lands in a part of the picture of its own, and what a thread
// finds wrong goes into a report of its own, joined after.
template <class In, class Out>
bool decodeUnits(TIFF* tiff, Session& s, const Layout& l, Out* pixels) {
  const uint64_t across = l.unitsAcross();
  const uint64_t perPlane = across * l.unitsDown();
  const int64_t units = int64_t(perPlane * l.planes());
  s.readingPixels = true;
  bool any = false, damaged = false;
  const int threads = int(std::min<int64_t>(threadsFor(size_t(units) * l.unitBytes()), units));
#pragma omp parallel num_threads(threads) reduction(|| : any, damaged)
  {
    DecodeReport own;
    Session mine{s.data, s.length, 0, &own, true};
    const bool first = omp_get_thread_num() == 0;
    const TiffHandle opened = first ? nullptr : openTiff(mine);
    Layout same;
    TIFF* handle = first ? tiff : opened && readLayout(opened.get(), same) ? opened.get() : nullptr;
    std::vector<unsigned char> buffer(size_t(l.unitBytes()));
#pragma omp for schedule(static)
    for (int64_t k = 0; k < units; ++k) {
      const uint16_t plane = uint16_t(uint64_t(k) / perPlane);
      const uint32_t x = uint32_t(uint64_t(k) % across) * l.unitWidth;
      const uint32_t y = uint32_t(uint64_t(k) % perPlane / across) * l.unitHeight;
      const uint32_t index = !handle   ? 0
                             : l.tiled ? TIFFComputeTile(handle, x, y, 0, plane)
                                       : TIFFComputeStrip(handle, y, plane);
      if (!handle || !decodeUnit(handle, first ? s : mine, l, index, buffer)) {
        damaged = true;
        continue;
      }
      any = true;
      const Unit unit{x, y, std::min(l.unitWidth, l.width - x),
                      std::min(l.unitHeight, l.height - y), plane};
      place<In>(buffer.data(), l, unit, pixels);
    }
    damaged = damaged || own.damaged;
  }
  if (damaged) s.report->damaged = true;
  return any;
}

// Associated alpha's colours come premultiplied: divided by it again.
unsigned char unmultiplied(unsigned char c, unsigned char a) {
  return a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, (c * 255u + a / 2u) / a));
}
float unmultiplied(float c, float a) { return a > 0.0f ? c / a : 0.0f; }

template <class Out>
void unmultiply(Out* pixels, uint64_t count) {
#pragma omp parallel for schedule(static) num_threads(threadsFor(count * 4 * sizeof(Out)))
  for (int64_t i = 0; i < int64_t(count); ++i) {
    Out* p = pixels + i * 4;
    for (int c = 0; c < 3; ++c) p[c] = unmultiplied(p[c], p[3]);
  }
}

// The pixels of the first page, clean of any the buffer's zeroes left: an 8-bit picture or
// the wide samples.
template <class In, class Out>
bool decodeAll(TIFF* tiff, Session& s, const Layout& l, Out* pixels) {
  const size_t samples = size_t(l.width) * l.height * size_t(l.channels());
  std::fill(pixels, pixels + samples, Out(0));
  if (!decodeUnits<In>(tiff, s, l, pixels)) return false;
  if (l.associated) unmultiply(pixels, uint64_t(l.width) * l.height);
  return true;
}

Fl_RGB_Image* decodeBytes(TIFF* tiff, Session& s, const Layout& l) {
  Fl_RGB_Image* picture = newPicture(l.width, l.height, unsigned(l.channels()));
  if (picture && !decodeAll<unsigned char>(tiff, s, l, mutablePixelsOf(picture)))
    releaseImage(picture);
  return picture;
}

FloatImagePtr decodeWide(TIFF* tiff, Session& s, const Layout& l) {
  FloatImagePtr image = newFloatImage(int(l.width), int(l.height), l.channels());
  if (!image) return nullptr;
  const bool decoded = l.kind == words16 ? decodeAll<uint16_t>(tiff, s, l, image->pixels.get())
                                         : decodeAll<float>(tiff, s, l, image->pixels.get());
  return decoded ? std::move(image) : nullptr;
}

// The bytes of a field that libtiff gives as a count and a pointer.
std::vector<unsigned char> fieldBytes(TIFF* tiff, uint32_t tag) {
  uint32_t count = 0;
  void* data = nullptr;
  if (!TIFFGetField(tiff, tag, &count, &data) || !data) return {};
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(bytes, bytes + count);
}

void takeEmbedded(TIFF* tiff, const Session& s, EmbeddedData& embedded) {
  embedded.profile = fieldBytes(tiff, TIFFTAG_ICCPROFILE);
  embedded.xmp = fieldBytes(tiff, TIFFTAG_XMLPACKET);
  embedded.iptc = fieldBytes(tiff, TIFFTAG_RICHTIFFIPTC);
  embedded.exif = exifOfTiffFile(s.data, s.length);
}

}  // namespace

Fl_RGB_Image* decodeTiff(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                         DecodeReport& report, EmbeddedData* embedded, WideSamples& wide) {
  if (!buffer || length == 0) return nullptr;
  Session s{buffer, length, 0, &report, false};
  const TiffHandle tiff = openTiff(s);
  Layout l;
  if (!tiff || !readLayout(tiff.get(), l)) return nullptr;
  if (!report.admit(l.width, l.height, unsigned(l.channels()), maxPixels)) return nullptr;
  if (!unitsOf(tiff.get(), l)) {
    report.damaged = true;
    return nullptr;
  }
  Fl_RGB_Image* picture = nullptr;
  if (l.kind == bytes8) {
    picture = decodeBytes(tiff.get(), s, l);
    if (!picture) return nullptr;
  } else {
    wide.image = decodeWide(tiff.get(), s, l);
    wide.linear = l.kind == floats32;
    if (!wide.image) return nullptr;
  }
  if (embedded) takeEmbedded(tiff.get(), s, *embedded);
  return picture;
}
