// The distinct colours of a picture, each with its rank among them, so that a global
// operator works every colour out once and its pixels take their colour's results.
#pragma once

#include "platform/parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// A photograph of 24 M pixels holds far fewer colours (typically 0.5–3 M); once a picture's
// statistics are known, the float operators' result of a pixel depends on its own first
// three bytes alone. The colours present are a bit set over all 2^24 (2 MiB) with the
// count of colours before each word of 64 (1 MiB), which turns a colour into its rank.
class ColourTable {
public:
  static constexpr size_t fixedBytes = (size_t{1} << 24) / 8 + (size_t{1} << 18) * sizeof(uint32_t);

  // The colours of the n pixels (of `channels` bytes) of a picture; false (and nothing
  // held) when the per-colour path does not pay for it (fewer than 2^18 pixels, or more
  // than one colour per 16 pixels, as in noise), unless a path is forced, or when the
  // table cannot be allocated.
  bool build(const unsigned char* bytes, int64_t n, int channels);

  uint32_t count() const { return count_; }

  uint32_t rankOf(const unsigned char* pixel) const {
    const uint32_t colour = colourOf(pixel);
    const uint64_t below = present_[colour >> 6] & ((uint64_t{1} << (colour & 63)) - 1);
    return before_[colour >> 6] + bitCount(below);
  }

  // f(i, rank of pixel i) for pixels first … end − 1 of a picture, in order. The ranks of
  // a run come first, in a loop of independent lookups that the processor overlaps.
  template <class F>
  void forEachRank(const unsigned char* bytes, int channels, int64_t first, int64_t end,
                   const F& f) const {
    constexpr int64_t run = 256;
    uint32_t ranks[run];
    for (int64_t start = first; start < end; start += run) {
      const int64_t length = std::min(run, end - start);
      const unsigned char* p = bytes + start * channels;
      for (int64_t k = 0; k < length; ++k) ranks[k] = rankOf(p + k * channels);
      for (int64_t k = 0; k < length; ++k) f(start + k, ranks[k]);
    }
  }

  // f(rank, rgb) for every colour present, in parallel: each rank is visited once. A
  // photo's colours crowd into a few stretches of the set, so equal shares of the words
  // would leave most of the colours to one thread: the words go out in small batches.
  template <class F>
  void forEachColour(const F& f) const {
    const int64_t words = int64_t{1} << 18;
#pragma omp parallel for schedule(dynamic, 64) num_threads(threadsFor(size_t{count_} * 64))
    for (int64_t w = 0; w < words; ++w) {
      uint32_t rank = before_[w];
      for (uint64_t bits = present_[w]; bits != 0; bits &= bits - 1, ++rank) {
        unsigned char rgb[3];
        rgbOf(static_cast<uint32_t>(w) << 6 | static_cast<uint32_t>(__builtin_ctzll(bits)), rgb);
        f(rank, rgb);
      }
    }
  }

  // A rank is below 2^24, so the first three bytes of a pixel of the result can hold it
  // (lowest byte first) until the pixel's own bytes are known: each pixel's rank is then
  // looked up once, and kept without memory of its own.
  static void storeRank(unsigned char* pixel, uint32_t rank) {
    pixel[0] = static_cast<unsigned char>(rank);
    pixel[1] = static_cast<unsigned char>(rank >> 8);
    pixel[2] = static_cast<unsigned char>(rank >> 16);
  }
  static uint32_t storedRank(const unsigned char* pixel) {
    return pixel[0] | uint32_t{pixel[1]} << 8 | uint32_t{pixel[2]} << 16;
  }

  // The rank of each of the n pixels of bytes into the same pixel of out (of the same
  // depth), in parallel.
  void storeRanks(const unsigned char* bytes, int64_t n, int channels, unsigned char* out) const;

  // Each pixel of out, holding its rank, takes its colour's three bytes from packed (lowest
  // byte first) and, with 4 channels, its source's fourth byte, through alpha when given.
  static void paintColours(unsigned char* out, const unsigned char* source, int64_t n, int channels,
                           const uint32_t* packed, const unsigned char* alpha);

  // The builtin is a library call unless the target is known to have the instruction.
  static uint32_t bitCount(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
  }

private:
  void release();
  // The colours in Morton order (bits of R, G and B interleaved): colours close to each
  // other, as a photo's neighbouring pixels are, share words of the set and its counts.
  static uint32_t colourOf(const unsigned char* p) {
    const uint32_t* spread = spreadBits().value;
    return spread[p[0]] << 2 | spread[p[1]] << 1 | spread[p[2]];
  }
  // Bit k of a byte moved to bit 3k.
  struct Spread {
    uint32_t value[256];
  };
  static constexpr Spread makeSpread() {
    Spread s{};
    for (uint32_t v = 0; v < 256; ++v)
      for (uint32_t b = 0; b < 8; ++b) s.value[v] |= ((v >> b) & 1u) << (3 * b);
    return s;
  }
  static const Spread& spreadBits() {
    static constexpr Spread table = makeSpread();
    return table;
  }
  static void rgbOf(uint32_t colour, unsigned char* rgb) {
    for (int c = 0; c < 3; ++c) {
      uint32_t v = 0;
      for (int b = 0; b < 8; ++b) v |= ((colour >> (3 * b + 2 - c)) & 1u) << b;
      rgb[c] = static_cast<unsigned char>(v);
    }
  }

  std::unique_ptr<uint64_t[]> present_;
  std::unique_ptr<uint32_t[]> before_;
  uint32_t count_ = 0;
};

// A per-colour array of count values; null when it cannot be allocated.
template <class Value>
std::unique_ptr<Value[]> colourValues(const ColourTable& table) {
  return std::unique_ptr<Value[]>(new (std::nothrow) Value[table.count() ? table.count() : 1]);
}

// How the float operators choose between the per-colour path and plain computation per
// pixel. Both give the same bytes; tests force each in turn.
enum class ColourPath { automatic, perColour, perPixel };

void forceColourPath(ColourPath path);
