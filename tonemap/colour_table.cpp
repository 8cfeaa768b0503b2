// The bit set of a picture's colours, marked by all threads at once, its ranks, and the
// choice (or a test's forcing) of the per-colour path.
#include "tonemap/colour_table.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<ColourPath> forcedPath{ColourPath::automatic};

constexpr int64_t words = int64_t{1} << 18;

// Working a colour out costs a few hundred times a lookup, but the table's fixed size and
// the pass that marks the colours must pay for themselves too.
constexpr int64_t pixelsPerColour = 16;
// Below this many pixels clearing and scanning the table's 3 MiB would cost more than it
// saves: small pictures (the viewer's fits, thumbnails) keep the plain path.
constexpr int64_t fewestPixels = words;

}  // namespace

void forceColourPath(ColourPath path) { forcedPath = path; }

bool ColourTable::build(const unsigned char* bytes, int64_t n, int channels) {
  const ColourPath path = forcedPath;
  release();
  if (path == ColourPath::perPixel || n <= 0) return false;
  if (path == ColourPath::automatic && n < fewestPixels) return false;
  present_.reset(new (std::nothrow) uint64_t[words]());
  before_.reset(new (std::nothrow) uint32_t[words]);
  if (!present_ || !before_) {
    release();
    return false;
  }
  uint64_t* present = present_.get();
  const int64_t stretches = stretchesOf(n);
  // Integer bits set with atomic ors, so the set is the same whatever the split; a colour
  // already marked (the common case) is only read.
#pragma omp parallel for schedule(static) num_threads(threadsFor(size_t(n) * 4))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t first = s * pixelStretch, end = std::min(n, first + pixelStretch);
    for (int64_t i = first; i < end; ++i) {
      const uint32_t colour = colourOf(bytes + i * channels);
      const uint64_t bit = uint64_t{1} << (colour & 63);
      uint64_t* word = present + (colour >> 6);
      if (!(__atomic_load_n(word, __ATOMIC_RELAXED) & bit))
        __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
    }
  }
  uint32_t total = 0;
  for (int64_t w = 0; w < words; ++w) {
    before_[w] = total;
    total += bitCount(present[w]);
  }
  count_ = total;
  if (path == ColourPath::perColour || int64_t{total} * pixelsPerColour <= n) return true;
  release();
  return false;
}

void ColourTable::release() {
  present_.reset();
  before_.reset();
  count_ = 0;
}

void ColourTable::storeRanks(const unsigned char* bytes, int64_t n, int channels,
                             unsigned char* out) const {
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(n) * 4))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t first = s * pixelStretch, end = std::min(n, first + pixelStretch);
    forEachRank(bytes, channels, first, end,
                [=](int64_t i, uint32_t rank) { storeRank(out + i * channels, rank); });
  }
}

void ColourTable::paintColours(unsigned char* out, const unsigned char* source, int64_t n,
                               int channels, const uint32_t* packed, const unsigned char* alpha) {
  const int64_t stretches = stretchesOf(n);
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(n) * 4))
  for (int64_t s = 0; s < stretches; ++s) {
    const int64_t first = s * pixelStretch, end = std::min(n, first + pixelStretch);
    for (int64_t i = first; i < end; ++i) {
      unsigned char* o = out + i * channels;
      storeRank(o, packed[storedRank(o)]);  // packed the way a rank is
      if (channels != 4) continue;
      const unsigned char a = source[i * channels + 3];
      o[3] = alpha ? alpha[a] : a;
    }
  }
}
