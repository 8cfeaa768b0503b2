// The BMP decoder: headers, palette and pixel rows (plain, run-length or icon layout) of a
// Windows bitmap in memory, read strictly inside the length it is given.
#include "codecs/bmp.h"

#include "codecs/decode_report.h"
#include "imaging/image.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>

namespace {

// The first 16-bit value after header and palette that selects the 5-6-5 layout: the red
// mask of a bit-field header.
constexpr uint32_t redMaskOf565 = 0xF800;

uint16_t u16At(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t u32At(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t s32At(const unsigned char* p) { return static_cast<int32_t>(u32At(p)); }

uint64_t roundUp4(uint64_t bytes) { return (bytes + 3) / 4 * 4; }

bool supportedBits(unsigned bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// What the headers say, checked against the buffer: the pixel data starts inside it.
struct Layout {
  uint64_t width = 0;
  uint64_t height = 0;  // picture rows (half the stored height in the icon layout)
  unsigned bits = 0;
  unsigned compression = 0;
  unsigned depth = 3;
  bool topDown = false;
  bool icon = false;
  bool is565 = false;
  uint64_t dataStart = 0;
  unsigned paletteSize = 0;
  unsigned char palette[256][3] = {};  // red, green, blue
};

// Icons store the colour rows and a one-bit mask in one bitmap of twice the height; the
// header's image size then counts only half of both.
bool isIconLayout(uint64_t width, unsigned bits, unsigned compression, uint64_t storedRows,
                  int64_t imageSize) {
  if (compression != 0 || bits < 8 || 32 / bits >= width) return false;
  if (imageSize <= 0 || storedRows == 0) return false;
  const uint64_t rowPair = roundUp4((width + 7) / 8) + roundUp4(bits / 8 * width);
  const uint64_t twice = 2 * static_cast<uint64_t>(imageSize);
  return twice % storedRows == 0 && twice / storedRows == rowPair;
}

bool readPalette(const unsigned char* buffer, size_t length, uint64_t start, unsigned entryBytes,
                 Layout& layout) {
  const uint64_t bytes = uint64_t(layout.paletteSize) * entryBytes;
  if (start > length || bytes > length - start) return false;
  for (unsigned i = 0; i < layout.paletteSize; ++i) {
    const unsigned char* entry = buffer + start + i * entryBytes;
    layout.palette[i][0] = entry[2];
    layout.palette[i][1] = entry[1];
    layout.palette[i][2] = entry[0];
  }
  return true;
}

bool readLayout(const unsigned char* buffer, size_t length, Layout& layout) {
  if (length <= 32 || buffer[0] != 'B' || buffer[1] != 'M') return false;
  const int64_t headerSize = s32At(buffer + 14);
  int64_t width = 0;
  int64_t storedHeight = 0;
  int64_t coloursUsed = 0;
  uint64_t headerEnd = 0;
  if (headerSize < 40) {
    width = u16At(buffer + 18);
    storedHeight = u16At(buffer + 20);
    layout.bits = u16At(buffer + 24);
    headerEnd = static_cast<uint64_t>(std::max<int64_t>(14 + headerSize, 26));
  } else {
    if (length < 50) return false;
    width = s32At(buffer + 18);
    storedHeight = s32At(buffer + 22);
    layout.bits = u16At(buffer + 28);
    layout.compression = u32At(buffer + 30) & 0xFFFF;
    coloursUsed = s32At(buffer + 46);
    headerEnd = static_cast<uint64_t>(14 + headerSize);
    layout.topDown = storedHeight < 0;
  }
  if (width <= 0 || !supportedBits(layout.bits)) return false;
  if (coloursUsed < 0 || coloursUsed > 256) return false;
  layout.width = static_cast<uint64_t>(width);
  const uint64_t storedRows =
      static_cast<uint64_t>(storedHeight < 0 ? -storedHeight : storedHeight);
  layout.height = storedRows;
  layout.icon = headerSize >= 40 && isIconLayout(layout.width, layout.bits, layout.compression,
                                                 storedRows, s32At(buffer + 34));
  if (layout.icon) {
    layout.height = storedRows / 2;
    layout.depth = 4;
  }
  if (layout.height == 0) return false;

  layout.paletteSize = static_cast<unsigned>(coloursUsed);
  if (layout.paletteSize == 0 && layout.bits <= 8) layout.paletteSize = 1u << layout.bits;
  const unsigned entryBytes = headerSize > 12 ? 4 : 3;
  if (!readPalette(buffer, length, headerEnd, entryBytes, layout)) return false;
  uint64_t position = headerEnd + uint64_t(layout.paletteSize) * entryBytes;

  if (layout.bits == 16) {
    layout.is565 = position + 4 <= length && u32At(buffer + position) == redMaskOf565;
    position += 4;
  }
  if (layout.bits == 32) layout.depth = 4;
  const int32_t dataOffset = s32At(buffer + 10);
  if (dataOffset > 0) position = static_cast<uint64_t>(dataOffset);
  if (position >= length) return false;
  layout.dataStart = position;
  return true;
}

// Indices past the palette take its last entry, so no file can reach beyond the table.
void putColour(const Layout& layout, unsigned index, unsigned char* pixel) {
  const unsigned char* colour = layout.palette[std::min(index, layout.paletteSize - 1)];
  pixel[0] = colour[0];
  pixel[1] = colour[1];
  pixel[2] = colour[2];
}

uint64_t pictureRowOf(const Layout& layout, uint64_t storedRow) {
  return layout.topDown ? storedRow : layout.height - 1 - storedRow;
}

void decodeIndexedRow(const Layout& layout, const unsigned char* source, unsigned char* row) {
  const unsigned perByte = 8 / layout.bits;
  const unsigned mask = (1u << layout.bits) - 1;
  for (uint64_t x = 0; x < layout.width; ++x) {
    const unsigned shift = 8 - layout.bits * static_cast<unsigned>(x % perByte + 1);
    putColour(layout, source[x / perByte] >> shift & mask, row + x * layout.depth);
  }
}

void decode16BitRow(const Layout& layout, const unsigned char* source, unsigned char* row) {
  for (uint64_t x = 0; x < layout.width; ++x) {
    const unsigned lo = source[2 * x];
    const unsigned hi = source[2 * x + 1];
    unsigned char* pixel = row + x * layout.depth;
    if (layout.is565) {
      pixel[0] = static_cast<unsigned char>(hi & 0xF8);
      pixel[1] = static_cast<unsigned char>((lo >> 3 & 0x1C) | hi << 5);
    } else {
      pixel[0] = static_cast<unsigned char>(hi << 1 & 0xF8);
      pixel[1] = static_cast<unsigned char>((lo >> 2 & 0x38) | hi << 6);
    }
    pixel[2] = static_cast<unsigned char>(lo << 3);
  }
}

// 24- and 32-bit pixels are blue, green, red (, alpha); in the icon layout a 24-bit
// pixel's alpha byte is left for the mask.
void decodeDirectRow(const Layout& layout, const unsigned char* source, unsigned char* row) {
  const unsigned stored = layout.bits / 8;
  for (uint64_t x = 0; x < layout.width; ++x) {
    const unsigned char* in = source + x * stored;
    unsigned char* pixel = row + x * layout.depth;
    pixel[0] = in[2];
    pixel[1] = in[1];
    pixel[2] = in[0];
    if (stored == 4) pixel[3] = in[3];
  }
}

void decodeRow(const Layout& layout, const unsigned char* source, unsigned char* row) {
  if (layout.bits <= 8) return decodeIndexedRow(layout, source, row);
  if (layout.bits == 16) return decode16BitRow(layout, source, row);
  decodeDirectRow(layout, source, row);
}

void applyMaskRow(const Layout& layout, const unsigned char* source, unsigned char* row) {
  for (uint64_t x = 0; x < layout.width; ++x) {
    const bool transparent = source[x / 8] >> (7 - x % 8) & 1;
    row[x * 4 + 3] = transparent ? 0 : 255;
  }
}

// Plain rows have a size the header fixes, so a file that lacks any of them is refused
// before anything is allocated; the final row's padding may be missing.
Fl_RGB_Image* decodePlain(const unsigned char* buffer, size_t length, const Layout& layout) {
  const uint64_t rowBytes = (layout.width * layout.bits + 7) / 8;
  const bool padded = (layout.bits != 4 && layout.bits != 8) || layout.compression == 0;
  const uint64_t stride = padded ? roundUp4(rowBytes) : rowBytes;
  const uint64_t maskRowBytes = (layout.width + 7) / 8;
  const uint64_t maskStride = roundUp4(maskRowBytes);
  const uint64_t needed =
      layout.icon ? stride * layout.height + maskStride * (layout.height - 1) + maskRowBytes
                  : stride * (layout.height - 1) + rowBytes;
  if (needed > length - layout.dataStart) return nullptr;

  Fl_RGB_Image* picture = newPicture(static_cast<unsigned>(layout.width),
                                     static_cast<unsigned>(layout.height), layout.depth);
  unsigned char* pixels = mutablePixelsOf(picture);
  const uint64_t rowLength = layout.width * layout.depth;
  const unsigned char* rows = buffer + layout.dataStart;
  const int64_t rowCount = static_cast<int64_t>(layout.height);
  const int threads = threadsFor(rowLength * layout.height);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int64_t i = 0; i < rowCount; ++i)
    decodeRow(layout, rows + i * stride, pixels + pictureRowOf(layout, i) * rowLength);
  if (!layout.icon) return picture;

  // Mask rows are stored bottom-up whatever the colour rows' order.
  const unsigned char* maskRows = rows + stride * layout.height;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int64_t i = 0; i < rowCount; ++i)
    applyMaskRow(layout, maskRows + i * maskStride, pixels + (rowCount - 1 - i) * rowLength);
  return picture;
}

struct ByteStream {
  const unsigned char* data;
  size_t position;
  size_t end;

  bool next(unsigned& value) {
    if (position >= end) return false;
    value = data[position++];
    return true;
  }
};

// Where run-length pixels land: stored rows in order, runs that pass a row's end going on
// in the next one. Pixels no run reaches keep palette entry 0.
struct RunTarget {
  const Layout& layout;
  unsigned char* pixels;
  uint64_t x = 0;
  uint64_t y = 0;  // stored row

  bool done() const { return y >= layout.height; }

  // The walk has reached the picture's end: past its last row, or at the end of that row.
  bool filled() const { return done() || (y == layout.height - 1 && x == layout.width); }

  bool put(unsigned index) {
    if (x == layout.width) {
      x = 0;
      ++y;
    }
    if (done()) return false;
    putColour(layout, index, pixels + (pictureRowOf(layout, y) * layout.width + x) * 3);
    ++x;
    return true;
  }

  void endLine() {
    x = 0;
    ++y;
  }

  // A delta moves dx pixels on in the row (no further than its end) and dy rows on.
  void skip(unsigned dx, unsigned dy) {
    x = std::min<uint64_t>(x + dx, layout.width);
    y += dy;
  }
};

unsigned nibbleOf(unsigned byte, unsigned pixelInRun) {
  return pixelInRun % 2 == 0 ? byte >> 4 : byte & 0xF;
}

// An encoded run repeats one byte: 8-bit pixels take it whole, 4-bit pixels its high and
// low nibble in turn, starting high with every run.
bool putEncodedRun(RunTarget& target, unsigned count, unsigned value) {
  for (unsigned i = 0; i < count; ++i)
    if (!target.put(target.layout.bits == 8 ? value : nibbleOf(value, i))) return false;
  return true;
}

// An absolute run takes its pixels from the stream and is padded to an even byte count.
bool putAbsoluteRun(ByteStream& in, RunTarget& target, unsigned count) {
  const bool eightBit = target.layout.bits == 8;
  unsigned byte = 0;
  for (unsigned i = 0; i < count; ++i) {
    if ((eightBit || i % 2 == 0) && !in.next(byte)) return false;
    if (!target.put(eightBit ? byte : nibbleOf(byte, i))) return false;
  }
  const unsigned bytes = eightBit ? count : (count + 1) / 2;
  if (bytes % 2 != 0) in.position = std::min(in.position + 1, in.end);
  return true;
}

// True when the stream ends as it should: with an end-of-bitmap escape, or once the
// runs have reached the end of the picture; false when the data stops short of both.
bool readRuns(ByteStream& in, RunTarget& target) {
  unsigned count = 0;
  unsigned code = 0;
  while (!target.done()) {
    if (!in.next(count) || !in.next(code)) return target.filled();
    if (count > 0) {
      if (!putEncodedRun(target, count, code)) return true;
      continue;
    }
    if (code == 0) {
      target.endLine();
    } else if (code == 1) {
      return true;
    } else if (code == 2) {
      unsigned dx = 0;
      unsigned dy = 0;
      if (!in.next(dx) || !in.next(dy)) return target.filled();
      target.skip(dx, dy);
    } else if (!putAbsoluteRun(in, target, code)) {
      return target.filled();
    }
  }
  return true;
}

// Compressed data has no size the header fixes: the picture is decoded as far as the
// stream goes, and an end-of-bitmap escape ends it.
Fl_RGB_Image* decodeRunLength(const unsigned char* buffer, size_t length, const Layout& layout,
                              DecodeReport& report) {
  Fl_RGB_Image* picture =
      newPicture(static_cast<unsigned>(layout.width), static_cast<unsigned>(layout.height), 3);
  unsigned char* pixels = mutablePixelsOf(picture);
  const int64_t pixelCount = static_cast<int64_t>(layout.width * layout.height);
#pragma omp parallel for schedule(static) num_threads(threadsFor(pixelCount * 3))
  for (int64_t i = 0; i < pixelCount; ++i) putColour(layout, 0, pixels + i * 3);
  ByteStream in{buffer, static_cast<size_t>(layout.dataStart), length};
  RunTarget target{layout, pixels};
  if (!readRuns(in, target)) report.damaged = true;
  return picture;
}

}  // namespace

Fl_RGB_Image* decodeBmp(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                        DecodeReport* report) {
  Layout layout;
  if (!buffer || !readLayout(buffer, length, layout)) return nullptr;
  DecodeReport scratch;
  DecodeReport& found = report ? *report : scratch;
  if (!found.admit(layout.width, layout.height, layout.depth, maxPixels)) return nullptr;
  const bool runLength = (layout.bits == 8 && layout.compression == 1) ||
                         (layout.bits == 4 && layout.compression == 2);
  return runLength ? decodeRunLength(buffer, length, layout, found)
                   : decodePlain(buffer, length, layout);
}
