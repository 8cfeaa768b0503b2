// Contrast-limited adaptive histogram equalisation on byte planes: region histograms,
// clipping with redistribution, mappings, and the bilinear walk over the plane's blocks.
#include "tonemap/eclahe.h"

#include "imaging/image.h"
#include "imaging/parallel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t maxRegions = 256;
constexpr uint32_t looseLimit = 16384;
constexpr uint32_t wideBlock = 256;  // from here a block row pays for its own lookup tables

// The contextual regions of one plane. Region row r starts at r · (nx · xsize + (ysize − 1) · W):
// when W is not nx · xsize (one region asked for across, then doubled) rows drift left.
struct Grid {
  uint32_t nx, ny, xsize, ysize;
  size_t rowLength;
  size_t pixels() const { return size_t{nx} * ny * xsize * ysize; }
  size_t regionStart(uint32_t r, uint32_t j) const {
    return r * (static_cast<size_t>(nx) * xsize + (ysize - 1) * rowLength) +
           static_cast<size_t>(j) * xsize;
  }
};

// Region histograms into maps (zeroed, bins per region). With few regions each is counted
// in row slices by several threads, which merge their counts with atomic adds: integer
// counts make the split invisible. Four interleaved counters per value keep repeated
// values from waiting on each other's increments.
void countHistograms(const unsigned char* plane, const Grid& g, const unsigned char* table,
                     unsigned bins, uint32_t* maps) {
  const uint32_t regions = g.nx * g.ny;
  const uint32_t slices = std::min<uint32_t>(g.ysize, std::max<uint32_t>(1, 64 / regions));
  const int64_t tasks = static_cast<int64_t>(regions) * slices;
#pragma omp parallel for schedule(static) num_threads(threadsFor(g.pixels()))
  for (int64_t task = 0; task < tasks; ++task) {
    const uint32_t region = static_cast<uint32_t>(task / slices);
    const uint64_t slice = static_cast<uint64_t>(task % slices);
    const unsigned char* start = plane + g.regionStart(region / g.nx, region % g.nx);
    uint32_t* h = maps + static_cast<size_t>(region) * bins;
    const uint64_t yFirst = g.ysize * slice / slices, yEnd = g.ysize * (slice + 1) / slices;
    if (slices == 1) {  // small regions, one task each
      for (uint64_t y = yFirst; y < yEnd; ++y)
        for (uint32_t x = 0; x < g.xsize; ++x) ++h[table[start[y * g.rowLength + x]]];
      continue;
    }
    uint32_t counts[4][256] = {};
    for (uint64_t y = yFirst; y < yEnd; ++y) {
      const unsigned char* row = start + y * g.rowLength;
      uint32_t x = 0;
      for (; x + 4 <= g.xsize; x += 4) {
        ++counts[0][row[x]];
        ++counts[1][row[x + 1]];
        ++counts[2][row[x + 2]];
        ++counts[3][row[x + 3]];
      }
      for (; x < g.xsize; ++x) ++counts[0][row[x]];
    }
    for (unsigned v = 0; v < 256; ++v) {
      const uint32_t count = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
      if (count == 0) continue;
#pragma omp atomic
      h[table[v]] += count;
    }
  }
}

// Each region's histogram becomes, in place, its mapping from bin to output value. The
// clipping's spreading walks can take a while, so every region is worth a thread.
void buildMappings(uint32_t* maps, uint32_t regions, unsigned bins, uint32_t limit,
                   unsigned char min, unsigned char max, float scale) {
  const float low = min;
#pragma omp parallel for schedule(static) num_threads(threadsFor(size_t{regions} * workPerThread))
  for (int64_t region = 0; region < regions; ++region) {
    uint32_t* h = maps + region * bins;
    clipHistogram(h, bins, limit);
    uint32_t sum = 0;
    for (unsigned i = 0; i < bins; ++i) {
      sum += h[i];
      const uint32_t value = static_cast<uint32_t>(static_cast<float>(sum) * scale + low);
      h[i] = std::min<uint32_t>(value, max);
    }
  }
}

// One band of blocks: its first plane position, height and region rows above and below.
struct Band {
  size_t start;
  uint32_t height, upper, lower;
  uint32_t firstRow;  // of all rows walked
};

struct BlockColumn {
  size_t offset;
  uint32_t width, left, right;
};

// Border bands and columns are half a region; inner ones span two regions' mappings.
std::vector<BlockColumn> blockColumns(const Grid& g) {
  std::vector<BlockColumn> columns;
  size_t offset = 0;
  for (uint32_t j = 0; j <= g.nx; ++j) {
    const bool border = j == 0 || j == g.nx;
    const uint32_t left = j == 0 ? 0 : j - 1;
    const uint32_t right = j == g.nx ? g.nx - 1 : j;
    columns.push_back({offset, border ? g.xsize / 2 : g.xsize, left, right});
    offset += columns.back().width;
  }
  return columns;
}

// The walk: bands follow each other; with an odd xsize a band's blocks cover one value
// less than a row, so each band starts that much earlier than the grid. A band of height
// 0 (ysize = 1) does not move the walk, which would otherwise step before the plane.
std::vector<Band> bands(const Grid& g, size_t bandWidth) {
  std::vector<Band> result;
  size_t position = 0;
  uint32_t rows = 0;
  for (uint32_t b = 0; b <= g.ny; ++b) {
    const bool border = b == 0 || b == g.ny;
    const uint32_t upper = b == 0 ? 0 : b - 1;
    const uint32_t lower = b == g.ny ? g.ny - 1 : b;
    const uint32_t height = border ? g.ysize / 2 : g.ysize;
    result.push_back({position, height, upper, lower, rows});
    rows += height;
    if (height > 0) position += bandWidth + (height - 1) * g.rowLength;
  }
  return result;
}

// Blocks never overlap and each reads only the values it writes, so the rows of all
// bands can be shared among threads with the result of the serial walk.
void interpolatePlane(unsigned char* plane, const Grid& g, const uint32_t* maps, unsigned bins,
                      const unsigned char* table) {
  const std::vector<BlockColumn> columns = blockColumns(g);
  const std::vector<Band> walk = bands(g, columns.back().offset + columns.back().width);
  const int64_t rows = walk.back().firstRow + walk.back().height;
  auto map = [&](uint32_t r, uint32_t j) { return maps + (static_cast<size_t>(r) * g.nx + j) * bins; };
#pragma omp parallel for schedule(static) num_threads(threadsFor(g.pixels()))
  for (int64_t row = 0; row < rows; ++row) {
    const auto next = std::upper_bound(walk.begin(), walk.end(), static_cast<uint32_t>(row),
                                       [](uint32_t r, const Band& b) { return r < b.firstRow; });
    const Band& band = *(next - 1);
    const uint32_t y = static_cast<uint32_t>(row) - band.firstRow;
    for (const BlockColumn& c : columns)
      interpolateBlock(plane + band.start + c.offset, g.rowLength, map(band.upper, c.left),
                       map(band.upper, c.right), map(band.lower, c.left), map(band.lower, c.right),
                       c.width, band.height, table, y, y + 1);
  }
}

struct PlaneRange {
  unsigned char min[3], max[3];
};

// The smallest and largest byte of a short run, in a loop the compiler can vectorise.
void runRange(const unsigned char* bytes, int64_t length, unsigned char& lo, unsigned char& hi) {
  unsigned char runLo = lo, runHi = hi;
  for (int64_t i = 0; i < length; ++i) {
    runLo = std::min(runLo, bytes[i]);
    runHi = std::max(runHi, bytes[i]);
  }
  lo = runLo;
  hi = runHi;
}

// The first three bytes of every pixel into three planes, with each plane's range. Blocks
// of pixels are split and then ranged while the planes' new bytes are still in cache.
PlaneRange splitPlanes(const unsigned char* pixels, unsigned depth, size_t n, unsigned char* planes) {
  constexpr int64_t block = 1 << 14;
  const int64_t blocks = (static_cast<int64_t>(n) + block - 1) / block;
  unsigned char lo0 = 255, lo1 = 255, lo2 = 255, hi0 = 0, hi1 = 0, hi2 = 0;
#pragma omp parallel for schedule(static) num_threads(threadsFor(n * 4)) \
    reduction(min : lo0, lo1, lo2) reduction(max : hi0, hi1, hi2)
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t first = b * block, length = std::min<int64_t>(block, static_cast<int64_t>(n) - first);
    unsigned char* red = planes + first;
    unsigned char* green = red + n;
    unsigned char* blue = green + n;
    const unsigned char* p = pixels + first * depth;
    for (int64_t i = 0; i < length; ++i, p += depth) {
      red[i] = p[0];
      green[i] = p[1];
      blue[i] = p[2];
    }
    runRange(red, length, lo0, hi0);
    runRange(green, length, lo1, hi1);
    runRange(blue, length, lo2, hi2);
  }
  return {{lo0, lo1, lo2}, {hi0, hi1, hi2}};
}

// Every pixel of the result: the three planes, then the source's other bytes (alpha).
void mergePlanes(const unsigned char* planes, const unsigned char* source, unsigned depth,
                 size_t n, unsigned char* pixels) {
#pragma omp parallel for schedule(static) num_threads(threadsFor(n * 4))
  for (int64_t i = 0; i < static_cast<int64_t>(n); ++i) {
    unsigned char* p = pixels + i * depth;
    p[0] = planes[i];
    p[1] = planes[n + i];
    p[2] = planes[2 * n + i];
    for (unsigned j = 3; j < depth; ++j) p[j] = source[i * depth + j];
  }
}

}  // namespace

uint32_t clipLimit(float clip, float npix, unsigned bins) {
  if (!(clip > 0.0f)) return looseLimit;
  if (clip < 1.1f) clip = 1.1f;
  const float limit = std::trunc(clip * npix / static_cast<float>(bins));
  // A huge factor saturates rather than overflowing the conversion: nothing gets clipped.
  if (!(limit < 4294967296.0f)) return UINT32_MAX;
  return limit >= 1.0f ? static_cast<uint32_t>(limit) : 1;
}

void clipHistogram(uint32_t* h, unsigned bins, uint32_t limit) {
  uint32_t excess = 0;
  for (unsigned i = 0; i < bins; ++i) {
    const int32_t over = static_cast<int32_t>(h[i] - limit);
    if (over > 0) excess += static_cast<uint32_t>(over);
  }
  const uint32_t increment = excess / bins;
  const uint32_t upper = limit - increment;  // wraps when increment > limit, as it always has
  for (unsigned i = 0; i < bins; ++i) {
    if (h[i] > limit) {
      h[i] = limit;
    } else if (h[i] > upper) {
      excess -= h[i] - upper;
      h[i] = limit;
    } else {
      h[i] += increment;
      excess -= increment;
    }
  }
  // The spreading walks visit only the bins that still have room, in the order a walk over
  // every bin would reach them: the same counts land in the same bins, and a histogram with
  // a few open bins and much excess no longer takes millions of visits. When no bin has
  // room the rest of the excess has nowhere to go and is dropped (that walk never ended).
  std::vector<unsigned> open;
  for (unsigned i = 0; i < bins; ++i)
    if (h[i] < limit) open.push_back(i);
  while (excess > 0 && !open.empty()) {
    for (unsigned start = 0; start < bins && excess > 0; ++start) {
      const unsigned step = std::max(bins / excess, 1u);
      auto bin = std::lower_bound(open.begin(), open.end(), start);
      if (bin == open.end()) break;
      bool filled = false;
      for (; bin != open.end() && excess > 0; ++bin) {
        if (step > 1 && (*bin - start) % step != 0) continue;
        ++h[*bin];
        --excess;
        filled = filled || h[*bin] >= limit;
      }
      if (filled)
        open.erase(std::remove_if(open.begin(), open.end(), [&](unsigned i) { return h[i] >= limit; }),
                   open.end());
    }
  }
}

void interpolateBlock(unsigned char* block, size_t rowLength, const uint32_t* lu,
                      const uint32_t* ru, const uint32_t* lb, const uint32_t* rb, uint32_t subX,
                      uint32_t subY, const unsigned char* table, uint32_t firstRow,
                      uint32_t endRow) {
  // 64-bit sums: 32 bits overflow once a block has more than 2^32 / 255 pixels.
  const uint64_t num = static_cast<uint64_t>(subX) * subY;
  if (num == 0) return;
  // The quotient by num as a product with its reciprocal: sums stay below 2^41 and num
  // below 2^33, so the product is within 2^-44 of the true quotient while a quotient that
  // is not whole lies at least 2^-33 from the next integer; adding 2^-40 makes whole ones
  // truncate to themselves. The truncation is then exactly the integer division.
  const double reciprocal = 1.0 / static_cast<double>(num);
  auto store = [reciprocal](unsigned char& out, uint64_t sum) {
    // Through int64_t: unsigned 64-bit conversions to and from double are slow sequences.
    out = static_cast<unsigned char>(
        static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(sum)) * reciprocal + 0x1p-40));
  };
  for (uint64_t y = firstRow; y < endRow; ++y) {
    unsigned char* row = block + y * rowLength;
    const uint64_t above = subY - y;
    // The sum regrouped as (subX − x)·A + x·B, with A and B fixed along a row: wide blocks
    // look them up per value, narrow ones work them out per pixel. Same integers either way.
    if (subX >= wideBlock) {
      uint64_t a[256], b[256];
      for (unsigned v = 0; v < 256; ++v) {
        const unsigned t = table[v];
        a[v] = above * lu[t] + y * lb[t];
        b[v] = above * ru[t] + y * rb[t];
      }
      for (uint64_t x = 0; x < subX; ++x) store(row[x], (subX - x) * a[row[x]] + x * b[row[x]]);
    } else {
      for (uint64_t x = 0; x < subX; ++x) {
        const unsigned t = table[row[x]];
        store(row[x], (subX - x) * (above * lu[t] + y * lb[t]) + x * (above * ru[t] + y * rb[t]));
      }
    }
  }
}

bool claheChannel(unsigned char* plane, unsigned width, unsigned height, unsigned char min,
                  unsigned char max, int regionsAcross, int regionsDown, unsigned bins, float clip) {
  // Counts are taken as unsigned, so a negative one is limited to 256 like a huge one.
  uint32_t nx = std::min(static_cast<uint32_t>(regionsAcross), maxRegions);
  uint32_t ny = std::min(static_cast<uint32_t>(regionsDown), maxRegions);
  if (nx == 0 || ny == 0 || width % nx != 0 || height % ny != 0) return false;
  if (min >= max) return false;
  if (!(clip < 1.0f || clip > 1.0f)) return true;  // a non-number counts as 1.0 too
  nx = std::max(nx, 2u);
  ny = std::max(ny, 2u);
  if (bins == 0) bins = 512;
  const Grid grid{nx, ny, width / nx, height / ny, width};
  // A side of 1 with one region asked for: regions and blocks are empty, nothing changes
  // (and the mapping's scale would divide by 0).
  if (grid.xsize == 0 || grid.ysize == 0) return true;
  const float npix = static_cast<float>(grid.xsize * grid.ysize);
  const uint32_t limit = clipLimit(clip, npix, bins);

  unsigned char table[256] = {};
  const unsigned binSize = (max - min) / bins + 1;
  for (unsigned v = min; v <= max; ++v) table[v] = static_cast<unsigned char>((v - min) / binSize);

  std::vector<uint32_t> maps(static_cast<size_t>(nx) * ny * bins, 0);
  countHistograms(plane, grid, table, bins, maps.data());
  buildMappings(maps.data(), nx * ny, bins, limit, min, max, static_cast<float>(max - min) / npix);
  interpolatePlane(plane, grid, maps.data(), bins, table);
  return true;
}

Fl_RGB_Image* applyEclahe(const Fl_RGB_Image* source, int regionsAcross, int regionsDown,
                          float clip) {
  if (pixelBytesOf(source) == 0 || source->d() < 3) return nullptr;
  const unsigned width = static_cast<unsigned>(source->w());
  const unsigned height = static_cast<unsigned>(source->h());
  const unsigned depth = static_cast<unsigned>(source->d());
  const size_t n = static_cast<size_t>(width) * height;
  std::unique_ptr<unsigned char[]> planes(newPixelBuffer(3 * n));
  const PlaneRange range = splitPlanes(pixelsOf(source), depth, n, planes.get());
  for (unsigned c = 0; c < 3; ++c)
    claheChannel(planes.get() + c * n, width, height, range.min[c], range.max[c], regionsAcross,
                 regionsDown, 256, clip);
  // A fresh picture written in one parallel pass rather than the toolkit's serial copy.
  Fl_RGB_Image* result = newPicture(width, height, depth);
  if (!result) return nullptr;
  mergePlanes(planes.get(), pixelsOf(source), depth, n, mutablePixelsOf(result));
  return result;
}
