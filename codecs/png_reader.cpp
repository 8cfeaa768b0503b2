// PNG decoding with libpng's reading API from a buffer of known length: errors come back
// through a long jump, warnings are noted rather than printed, and the transforms give
// 8-bit RGB or RGBA rows straight into the picture, or 16-bit ones into the float image.
#include "codecs/png_reader.h"

#include "codecs/iptc.h"
#include "codecs/decode_report.h"
#include "imaging/image.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

namespace {

// Display profiles with large tables take a few megabytes; no RGB profile needs more.
constexpr size_t profileBytes = size_t(16) << 20;
// An XMP packet or IPTC text inflates to at most this; a larger one is left out.
constexpr size_t textBytes = size_t(16) << 20;
// Warnings kept for the report: a file of many broken chunks says the same thing each time.
constexpr size_t warningsKept = 8;
const char xmpKeyword[] = "XML:com.adobe.xmp";
const char iptcKeyword[] = "Raw profile type iptc";

// Everything the long jump may leave behind lives here, outside the jumping frame.
struct PngSession {
  const unsigned char* data;
  size_t length;
  size_t position;
  DecodeReport* report;
  png_structp png;
  png_infop info;
  Fl_RGB_Image* picture;
  WideSamples* wide;      // where 16-bit samples go, when the caller takes them
  unsigned char* pixels;  // the rows being read, stride bytes apart
  size_t stride;
  bool interlaced;
  uint32_t rowsDone;  // rows of a picture that is not interlaced, in order
  uint64_t rowsRead;  // rows of every pass, so an error before the first one is known
};

PngSession& sessionOf(png_structp png) { return *static_cast<PngSession*>(png_get_error_ptr(png)); }

[[noreturn]] void leaveOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng words a warning about one chunk "NAME: what", and an ancillary chunk's name begins
// with a lower-case letter, a critical one's with a capital.
bool aboutAncillaryChunk(png_const_charp message) {
  return message && std::strlen(message) > 6 &&
         std::islower(static_cast<unsigned char>(message[0])) && message[4] == ':' &&
         message[5] == ' ';
}

// A warning about an ancillary chunk, before the image data or after it, means the picture
// does without that chunk: the report tells it, the pixels are whole. Any other warning
// once the rows are being read means the data was not what it said.
void noteWarning(png_structp png, png_const_charp message) {
  PngSession& s = sessionOf(png);
  if (aboutAncillaryChunk(message)) {
    if (s.report->warnings.size() < warningsKept)
      s.report->warnings.push_back(std::string(message, 4) + " chunk: " + (message + 6));
    return;
  }
  if (s.pixels) s.report->damaged = true;
}

void readFromBuffer(png_structp png, png_bytep out, size_t count) {
  PngSession& s = *static_cast<PngSession*>(png_get_io_ptr(png));
  if (count > s.length - s.position) png_error(png, "the data ends early");
  std::memcpy(out, s.data + s.position, count);
  s.position += count;
}

bool hasAlpha(png_structp png, png_infop info) {
  return (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
         png_get_valid(png, info, PNG_INFO_tRNS) != 0;
}

// Palette to RGB, grey below 8 bits to 8, tRNS to alpha; 16 bits to 8; grey to RGB.
void askForColourBytes(png_structp png) {
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
}

// Palette to RGB, tRNS to alpha, grey to RGB, the 16 bits kept.
void askForColourWords(png_structp png) {
  png_set_expand(png);
  png_set_gray_to_rgb(png);
}

// Where the rows go: an 8-bit picture, or a float image whose rows hold the 16-bit rows in
// their first half until wordsToFloats.
bool makeRows(PngSession& s, uint32_t width, uint32_t height, unsigned depth, bool words) {
  if (!words) {
    s.picture = newPicture(width, height, depth);
    if (!s.picture) return false;
    s.pixels = mutablePixelsOf(s.picture);
    s.stride = size_t(width) * depth;
    return true;
  }
  s.wide->image = newFloatImage(int(width), int(height), int(depth));
  if (!s.wide->image) return false;
  s.pixels = reinterpret_cast<unsigned char*>(s.wide->image->pixels.get());
  s.stride = size_t(width) * depth * sizeof(float);
  return true;
}

// The only frame libpng jumps out of; it holds no object with a destructor.
bool decodeInto(PngSession& s, uint64_t maxPixels) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  // libpng's own limit on the sides (a million) would refuse long panoramas: the sides
  // are judged by maxPixels below, where the report can tell what the header said.
  png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Of the ancillary chunks only tRNS, the colour profile and the camera data matter here:
  // the others (text, gamma, compressed or not) are passed over unread. The profile is the
  // one chunk expanded in memory, up to profileBytes or the data's length.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kept[] = "iCCP\0eXIf";
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kept, 2);
  png_set_chunk_malloc_max(s.png, std::max(s.length, profileBytes));
  png_set_read_fn(s.png, &s, readFromBuffer);
  png_read_info(s.png, s.info);
  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  const unsigned depth = hasAlpha(s.png, s.info) ? 4 : 3;
  if (!s.report->admit(width, height, depth, maxPixels)) return false;
  const bool words = s.wide && png_get_bit_depth(s.png, s.info) == 16;
  if (words)
    askForColourWords(s.png);
  else
    askForColourBytes(s.png);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const unsigned bits = words ? 16 : 8;
  if (png_get_channels(s.png, s.info) != depth || png_get_bit_depth(s.png, s.info) != bits ||
      png_get_rowbytes(s.png, s.info) != size_t(width) * depth * (bits / 8))
    return false;
  if (!makeRows(s, width, height, depth, words)) return false;
  // Each pass of an interlaced picture adds pixels to rows already begun.
  s.interlaced = passes > 1;
  if (s.interlaced) std::memset(s.pixels, 0, s.stride * height);
  for (int pass = 0; pass < passes; ++pass)
    for (s.rowsDone = 0; s.rowsDone < height; ++s.rowsDone, ++s.rowsRead)
      png_read_row(s.png, s.pixels + s.rowsDone * s.stride, nullptr);
  // An eXIf chunk may also come after the image data.
  png_read_end(s.png, s.info);
  return true;
}

// The rows a picture that is not interlaced did not get are black.
void blackenTheRest(PngSession& s, uint32_t height) {
  if (s.interlaced) return;
  std::memset(s.pixels + s.rowsDone * s.stride, 0, (size_t(height) - s.rowsDone) * s.stride);
}

// Each row's big-endian 16-bit samples, which fill the first half of its floats, become its
// floats: from the last sample back, so that no sample is overwritten before it is read.
void wordsToFloats(FloatImage& image, uint32_t rows) {
  const size_t samples = size_t(image.width) * size_t(image.channels);
  float* pixels = image.pixels.get();
#pragma omp parallel for schedule(static) num_threads(threadsFor(size_t(rows) * samples * 4))
  for (int64_t y = 0; y < int64_t(rows); ++y) {
    float* row = pixels + size_t(y) * samples;
    const unsigned char* words = reinterpret_cast<const unsigned char*>(row);
    for (size_t i = samples; i-- > 0;)
      row[i] = float(unsigned(words[2 * i]) << 8 | words[2 * i + 1]) * wordScale;
  }
}

// What decoded kept, black beyond, or nothing when not one row did.
void keepWhatDecoded(PngSession& s, bool complete) {
  FloatImage* samples = s.wide ? s.wide->image.get() : nullptr;
  const uint32_t height = samples ? uint32_t(samples->height) : uint32_t(s.picture->h());
  if (!complete) {
    s.report->damaged = true;
    // Data broken before its first row holds no picture at all, only a header.
    if (s.rowsRead == 0) {
      releaseImage(s.picture);
      if (s.wide) s.wide->image.reset();
      s.pixels = nullptr;
      return;
    }
  }
  if (samples) wordsToFloats(*samples, complete || s.interlaced ? height : s.rowsDone);
  if (!complete) blackenTheRest(s, height);
}

uint32_t big32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The zlib stream in[0 … size − 1] inflated whole, within limit bytes; false when it is not.
bool inflateWithin(const unsigned char* in, size_t size, size_t limit,
                   std::vector<unsigned char>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(size);
  int status = Z_OK;
  while (status == Z_OK && out.size() < limit) {
    unsigned char piece[16384];
    z.next_out = piece;
    z.avail_out = uInt(std::min(sizeof piece, limit - out.size()));
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece, z.next_out);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

// The text of a tEXt, zTXt or iTXt chunk (data[0 … size − 1]) with that keyword, inflated
// where it is compressed; false for another keyword, or for text that does not inflate.
bool textOf(const unsigned char* type, const unsigned char* data, size_t size, const char* keyword,
            std::vector<unsigned char>& text) {
  const size_t keywordBytes = std::strlen(keyword) + 1;  // with its terminator
  if (size < keywordBytes || std::memcmp(data, keyword, keywordBytes) != 0) return false;
  const unsigned char* at = data + keywordBytes;
  const unsigned char* end = data + size;
  bool compressed = std::memcmp(type, "zTXt", 4) == 0;
  if (compressed) ++at;  // the compression method, 0 (deflate) the only one
  if (std::memcmp(type, "iTXt", 4) == 0) {
    if (end - at < 2) return false;
    compressed = at[0] != 0;
    at += 2;
    // The language tag and the translated keyword, each ended by a zero.
    for (int field = 0; field < 2; ++field) {
      at = static_cast<const unsigned char*>(std::memchr(at, 0, size_t(end - at)));
      if (!at) return false;
      ++at;
    }
  }
  if (at > end) return false;
  if (compressed) return inflateWithin(at, size_t(end - at), textBytes, text);
  text.assign(at, end);
  return true;
}

// The XMP packet and the IPTC records of the text chunks, found by walking the chunks of
// the buffer, which libpng was told to pass over unread: only the two keywords wanted here
// are ever inflated. A chunk whose CRC fails is left out, as libpng leaves it out.
void takeTexts(const unsigned char* buffer, size_t length, EmbeddedData& embedded) {
  bool xmpFound = false, iptcFound = false;
  for (size_t at = 8; at <= length && length - at >= 12;) {
    const uint32_t size = big32(buffer + at);
    const unsigned char* type = buffer + at + 4;
    if (size > length - at - 12 || std::memcmp(type, "IEND", 4) == 0) break;
    const unsigned char* data = type + 4;
    at += size_t(12) + size;
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                      std::memcmp(type, "iTXt", 4) == 0;
    if (!text || crc32(crc32(0, type, 4), data, size) != big32(data + size)) continue;
    std::vector<unsigned char> found;
    if (!xmpFound && std::memcmp(type, "iTXt", 4) == 0 &&
        textOf(type, data, size, xmpKeyword, found)) {
      xmpFound = true;
      embedded.xmp = std::move(found);
    } else if (!iptcFound && textOf(type, data, size, iptcKeyword, found)) {
      iptcFound = true;
      embedded.iptc = iptcOfRawProfile(found.data(), found.size());
    }
  }
}

void takeEmbedded(const PngSession& s, EmbeddedData& embedded) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep bytes = nullptr;
  png_uint_32 count = 0;
  if (png_get_iCCP(s.png, s.info, &name, &compression, &bytes, &count) && bytes)
    embedded.profile.assign(bytes, bytes + count);
  if (png_get_eXIf_1(s.png, s.info, &count, &bytes) && bytes)
    embedded.exif.assign(bytes, bytes + count);
  takeTexts(s.data, s.length, embedded);
}

}  // namespace

Fl_RGB_Image* decodePng(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                        DecodeReport& report, EmbeddedData* embedded, WideSamples* wide) {
  if (!buffer || length == 0) return nullptr;
  PngSession s{buffer, length,  0, &report, nullptr, nullptr, nullptr,
               wide,   nullptr, 0, false,   0,       0};
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, leaveOnError, noteWarning);
  if (!s.png) return nullptr;
  s.info = png_create_info_struct(s.png);
  const bool complete = s.info && decodeInto(s, maxPixels);
  if (s.pixels) keepWhatDecoded(s, complete);
  if (embedded && s.pixels) takeEmbedded(s, *embedded);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  return s.picture;
}
