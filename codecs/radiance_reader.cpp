// Radiance RGBE decoding of our own: the text header read line by line within the buffer,
// the scanlines decoded one after another into the float rows, then turned into floats on
// all cores.
#include "codecs/radiance_reader.h"

#include "codecs/decode_report.h"
#include "platform/parallel.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

namespace {

// The longest scanline that the run-length form can hold; shorter than 8 it is flat.
constexpr uint32_t longestRunLine = 0x7FFF;
constexpr uint32_t shortestRunLine = 8;
// Warnings kept for the report: a header of many broken lines says the same thing each time.
constexpr size_t warningsKept = 8;

bool startsWith(const unsigned char* bytes, size_t length, const char* text) {
  const size_t n = std::strlen(text);
  return length >= n && std::memcmp(bytes, text, n) == 0;
}

// The bytes from at to the next newline (not included), at moved past it; false at the end.
bool nextLine(const unsigned char* buffer, size_t length, size_t& at, std::string& line) {
  if (at >= length) return false;
  const void* end = std::memchr(buffer + at, '\n', length - at);
  if (!end) return false;
  const size_t stop = size_t(static_cast<const unsigned char*>(end) - buffer);
  line.assign(reinterpret_cast<const char*>(buffer + at), stop - at);
  at = stop + 1;
  return true;
}

// A number as C writes it, whatever the program's locale says of decimal points.
bool numberOf(const std::string& text, double& value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> value;
  return !in.fail() && std::isfinite(value);
}

struct Header {
  double scale = 1.0;   // 1 / the EXPOSURE lines' product
  uint32_t width = 0;   // of a scanline
  uint32_t height = 0;  // the scanlines
  int orientation = 1;
  size_t dataAt = 0;
};

// The header's lines up to the empty one: FORMAT must be RGBE, EXPOSURE lines multiply.
bool readVariables(const unsigned char* buffer, size_t length, Header& h, DecodeReport& report) {
  std::string line;
  size_t at = 0;
  nextLine(buffer, length, at, line);  // the "#?" line
  double exposure = 1.0;
  while (nextLine(buffer, length, at, line) && !line.empty()) {
    if (line.rfind("FORMAT=", 0) == 0 && line.compare(7, std::string::npos, "32-bit_rle_rgbe") != 0)
      return false;
    double value = 0.0;
    if (line.rfind("EXPOSURE=", 0) != 0) continue;
    if (numberOf(line.substr(9), value) && value > 0.0)
      exposure *= value;
    else if (report.warnings.size() < warningsKept)
      report.warnings.push_back("EXPOSURE: \"" + line.substr(9) + "\" left out");
  }
  if (!line.empty() || !(exposure > 0.0) || !std::isfinite(1.0 / exposure)) return false;
  h.scale = 1.0 / exposure;
  h.dataAt = at;
  return true;
}

// "-Y N +X M": N scanlines of M pixels. The eight layouts as EXIF orientations: Y first
// stores rows (1 as they stand, 2 mirrored, 3 turned half, 4 upside down), X first columns.
bool readResolution(const unsigned char* buffer, size_t length, Header& h) {
  std::string line;
  if (!nextLine(buffer, length, h.dataAt, line)) return false;
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  std::string first, second;
  uint64_t count = 0, perLine = 0;
  if (!(in >> first >> count >> second >> perLine) || first.size() != 2 || second.size() != 2)
    return false;
  static const char* const layouts[8] = {"-Y+X", "-Y-X", "+Y-X", "+Y+X",
                                         "+X-Y", "-X-Y", "-X+Y", "+X+Y"};
  const std::string layout = first + second;
  h.orientation = 0;
  for (int i = 0; i < 8; ++i)
    if (layout == layouts[i]) h.orientation = i + 1;
  if (h.orientation == 0 || count == 0 || perLine == 0 || count > UINT32_MAX ||
      perLine > UINT32_MAX)
    return false;
  h.height = uint32_t(count);
  h.width = uint32_t(perLine);
  return true;
}

// One channel of a run-length scanline: runs (a count above 128, then the byte) and
// literal stretches (a count up to 128, then the bytes), exactly width values.
bool readChannel(const unsigned char*& p, const unsigned char* end, unsigned char* out,
                 uint32_t width) {
  for (uint32_t x = 0; x < width;) {
    if (p >= end) return false;
    const bool run = *p > 128;
    const uint32_t count = run ? *p - 128u : *p;
    ++p;
    if (count == 0 || count > width - x) return false;
    if (run) {
      if (p >= end) return false;
      for (uint32_t k = 0; k < count; ++k) out[(x + k) * 4] = *p;
      ++p;
    } else {
      if (uint64_t(end - p) < count) return false;
      for (uint32_t k = 0; k < count; ++k) out[(x + k) * 4] = p[k];
      p += count;
    }
    x += count;
  }
  return true;
}

// A flat scanline: four bytes a pixel, where 1 1 1 n repeats the pixel before n times (n
// shifted up by 8 for each such code just before it), the old run-length form.
bool readFlat(const unsigned char*& p, const unsigned char* end, unsigned char* out,
              uint32_t width) {
  unsigned shift = 0;
  for (uint32_t x = 0; x < width;) {
    if (end - p < 4) return false;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      const uint64_t count = shift < 32 ? uint64_t(p[3]) << shift : UINT64_MAX;
      if (x == 0 || count > width - x) return false;
      for (uint64_t k = 0; k < count; ++k, ++x) std::memcpy(out + x * 4, out + (x - 1) * 4, 4);
      shift += 8;
    } else {
      std::memcpy(out + x * 4, p, 4);
      ++x;
      shift = 0;
    }
    p += 4;
  }
  return true;
}

bool readScanline(const unsigned char*& p, const unsigned char* end, unsigned char* out,
                  uint32_t width) {
  const bool runs = width >= shortestRunLine && width <= longestRunLine && end - p >= 4 &&
                    p[0] == 2 && p[1] == 2 && (p[2] & 0x80) == 0;
  if (!runs) return readFlat(p, end, out, width);
  if ((uint32_t(p[2]) << 8 | p[3]) != width) return false;
  p += 4;
  for (int c = 0; c < 4; ++c)
    if (!readChannel(p, end, out + c, width)) return false;
  return true;
}

// Each row's RGBE bytes, which fill the first quarter of its floats, become its floats: from
// the last pixel back, so that no byte is overwritten before it is read.
void toFloats(FloatImage& image, uint32_t rows, double scale) {
  const size_t width = size_t(image.width);
  const size_t rowSamples = width * 3;
  float* samples = image.pixels.get();
#pragma omp parallel for schedule(static) num_threads(threadsFor(size_t(rows) * rowSamples * 4))
  for (int64_t y = 0; y < int64_t(rows); ++y) {
    float* row = samples + size_t(y) * rowSamples;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(row);
    for (size_t x = width; x-- > 0;) {
      const unsigned char r = bytes[x * 4], g = bytes[x * 4 + 1], b = bytes[x * 4 + 2];
      const int e = bytes[x * 4 + 3];
      // Radiance's own reading: each mantissa taken at the middle of its step.
      const double f = e == 0 ? 0.0 : std::ldexp(scale, e - (128 + 8));
      row[x * 3] = float((r + 0.5) * f);
      row[x * 3 + 1] = float((g + 0.5) * f);
      row[x * 3 + 2] = float((b + 0.5) * f);
    }
  }
}

}  // namespace

bool looksLikeRadiance(const unsigned char* bytes, size_t length) {
  return bytes && (startsWith(bytes, length, "#?RADIANCE") || startsWith(bytes, length, "#?RGBE"));
}

bool decodeRadiance(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                    DecodeReport& report, WideSamples& wide) {
  Header h;
  if (!looksLikeRadiance(buffer, length) || !readVariables(buffer, length, h, report) ||
      !readResolution(buffer, length, h))
    return false;
  if (!report.admit(h.width, h.height, 3, maxPixels)) return false;
  FloatImagePtr image = newFloatImage(int(h.width), int(h.height), 3);
  if (!image) return false;
  const unsigned char* p = buffer + h.dataAt;
  const unsigned char* end = buffer + length;
  const size_t rowSamples = size_t(h.width) * 3;
  uint32_t rows = 0;
  while (rows < h.height && readScanline(p, end,
                                         reinterpret_cast<unsigned char*>(
                                             image->pixels.get() + size_t(rows) * rowSamples),
                                         h.width))
    ++rows;
  if (rows == 0) {
    report.damaged = true;
    return false;
  }
  toFloats(*image, rows, h.scale);
  if (rows < h.height) {
    report.damaged = true;
    std::memset(image->pixels.get() + size_t(rows) * rowSamples, 0,
                (size_t(h.height) - rows) * rowSamples * sizeof(float));
  }
  wide.image = std::move(image);
  wide.linear = true;
  wide.orientation = h.orientation;
  return true;
}
