// Contrast-limited adaptive histogram equalisation on byte planes: region histograms,
// clipping with redistribution, mappings, and the bilinear walk over the plane's blocks.
// A picture's three planes are worked on where they lie, in its pixels, all at once.
#include "tonemap/eclahe.h"

#include "imaging/image.h"
#include "platform/parallel.h"
#include "tonemap/float_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr uint32_t maxRegions = 256;
constexpr uint32_t looseLimit = 16384;
constexpr uint32_t wideBlock = 64;  // from here a block row pays for its own lookup tables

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

// One plane's part in a pass over pixels: which byte of a pixel it is, its range, its
// value-to-bin table and (once counted) its region counts, which become its mappings. A
// plane on its own is a picture of depth 1 with one such channel.
struct Channel {
  unsigned offset;
  unsigned char min, max;
  unsigned char table[256];
  bool shifted;    // table[v] = v − min on min … max: bins of one value each
  uint32_t* maps;  // region (r, j) at (r · nx + j) · stride: its value counts, then its mapping
};

// Pixels read at a stride: the picture's depth, or 1 for a plane.
struct Pixels {
  const unsigned char* in;
  unsigned char* out;  // may be in itself (a plane equalised in place)
  size_t depth;
};

// One row's values into four counters per value and channel, pixel after pixel: a run of
// equal values, common in photos, then waits on each counter only every fourth pixel.
template <unsigned Channels>
void countRow(const unsigned char* p, uint32_t pixels, size_t depth,
              uint32_t (&counts)[3][4][256]) {
  uint32_t x = 0;
  for (; x + 4 <= pixels; x += 4, p += 4 * depth)
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned c = 0; c < Channels; ++c) ++counts[c][k][p[k * depth + c]];
  for (; x < pixels; ++x, p += depth)
    for (unsigned c = 0; c < Channels; ++c) ++counts[c][0][p[c]];
}

// The value counts of every region into each channel's maps (zeroed): 256 per region, a
// value's count at the value itself. With few regions each is counted in row slices by
// several threads, which merge their counts with atomic adds: integer counts make the
// split invisible. The channels are the first one or three bytes of a pixel, in order.
void countValues(const Pixels& px, const Grid& g, Channel* channels, unsigned count,
                 size_t stride) {
  const uint32_t regions = g.nx * g.ny;
  const uint32_t slices = std::min<uint32_t>(g.ysize, std::max<uint32_t>(1, 256 / regions));
  const int64_t tasks = int64_t(regions) * slices;
  // Tasks are taken as threads come free: a thread the system holds back delays no one.
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(g.pixels() * count))
  for (int64_t task = 0; task < tasks; ++task) {
    const uint32_t region = static_cast<uint32_t>(task / slices);
    const uint64_t slice = static_cast<uint64_t>(task % slices);
    const unsigned char* start = px.in + g.regionStart(region / g.nx, region % g.nx) * px.depth;
    const uint64_t yFirst = g.ysize * slice / slices, yEnd = g.ysize * (slice + 1) / slices;
    uint32_t counts[3][4][256] = {};
    for (uint64_t y = yFirst; y < yEnd; ++y) {
      const unsigned char* row = start + y * g.rowLength * px.depth;
      if (count == 3)
        countRow<3>(row, g.xsize, px.depth, counts);
      else
        countRow<1>(row, g.xsize, px.depth, counts);
    }
    for (unsigned c = 0; c < count; ++c) {
      uint32_t* h = channels[c].maps + region * stride;
      for (unsigned v = 0; v < 256; ++v) {
        const uint32_t n = counts[c][0][v] + counts[c][1][v] + counts[c][2][v] + counts[c][3][v];
        if (n == 0) continue;
        if (slices == 1) {
          h[v] += n;
        } else {
#pragma omp atomic
          h[v] += n;
        }
      }
    }
  }
}

// The smallest and largest value a channel's regions counted.
void rangeOfCounts(Channel& c, uint32_t regions, size_t stride) {
  unsigned char min = 255, max = 0;
  for (uint32_t r = 0; r < regions; ++r) {
    const uint32_t* h = c.maps + r * stride;
    for (unsigned v = 0; v < min; ++v)
      if (h[v] != 0) min = static_cast<unsigned char>(v);
    for (unsigned v = 255; v > max; --v)
      if (h[v] != 0) max = static_cast<unsigned char>(v);
  }
  c.min = min;
  c.max = max;
}

// Each region's value counts become, in place, its histogram over the bins and then its
// mapping from bin to output value. The clipping's spreading walks can take a while, so
// every region is worth a thread.
void buildMappings(Channel* channels, unsigned count, uint32_t regions, size_t stride,
                   unsigned bins, uint32_t limit, float npix) {
  const int64_t tasks = int64_t(regions) * count;
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(tasks) * workPerThread))
  for (int64_t task = 0; task < tasks; ++task) {
    const Channel& c = channels[task / regions];
    uint32_t* h = c.maps + static_cast<size_t>(task % regions) * stride;
    uint32_t values[256];
    std::copy(h, h + 256, values);
    std::fill(h, h + stride, 0);
    for (unsigned v = 0; v < 256; ++v) h[c.table[v]] += values[v];
    const float scale = static_cast<float>(c.max - c.min) / npix;
    const float low = c.min;
    clipHistogram(h, bins, limit);
    uint32_t sum = 0;
    for (unsigned i = 0; i < bins; ++i) {
      sum += h[i];
      const uint32_t value = static_cast<uint32_t>(static_cast<float>(sum) * scale + low);
      h[i] = std::min<uint32_t>(value, c.max);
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

// The quotient of a weighted sum by a block's pixel count num, as a product with its
// reciprocal: sums are at most 255 · num < 2^41 and num < 2^33, so the product is within
// 2^-44 of the true quotient while a quotient that is not whole lies at least 2^-33 from
// the next integer; adding 2^-40 makes whole ones truncate to themselves. The truncation
// is then exactly the integer division.
struct Quotient {
  double reciprocal;
  explicit Quotient(uint64_t num) : reciprocal(1.0 / static_cast<double>(num)) {}
  // A sum held exactly as a double.
  unsigned char of(double sum) const {
    return static_cast<unsigned char>(static_cast<int64_t>(sum * reciprocal + 0x1p-40));
  }
  // Through int64_t: unsigned 64-bit conversions to and from double are slow sequences.
  unsigned char operator()(uint64_t sum) const {
    return of(static_cast<double>(static_cast<int64_t>(sum)));
  }
};

// The four mappings a block of one channel blends.
struct Corners {
  const uint32_t *lu, *ru, *lb, *rb;
};

// A wide block row's blend per value v: base[v] + x·slope[v] (see blendRow).
struct RowTable {
  double base[256], slope[256];
};

// With bins of one value each and mappings that are bytes, the sums are worked out in
// doubles straight from the mappings: products and sums of integers below 2^41 are exact,
// so the table holds the same doubles as the 64-bit integer forms, and the loop over bins
// vectorises.
void fillRowTable(const Channel& c, const Corners& m, uint64_t above, uint64_t below, uint32_t subX,
                  const Quotient& quotient, RowTable& table) {
  double* base = table.base;
  double* slope = table.slope;
  if (c.shifted) {
    const double up = double(above), down = double(below), across = subX;
    const unsigned span = c.max - c.min;
    double* baseOfBin = base + c.min;
    double* slopeOfBin = slope + c.min;
    for (unsigned t = 0; t <= span; ++t) {
      const double a = up * double(int32_t(m.lu[t])) + down * double(int32_t(m.lb[t]));
      const double b = up * double(int32_t(m.ru[t])) + down * double(int32_t(m.rb[t]));
      baseOfBin[t] = a * across * quotient.reciprocal + 0x1p-40;
      slopeOfBin[t] = (b - a) * quotient.reciprocal;
    }
    // Values outside the range fall in bin 0.
    std::fill(base, base + c.min, base[c.min]);
    std::fill(base + c.max + 1, base + 256, base[c.min]);
    std::fill(slope, slope + c.min, slope[c.min]);
    std::fill(slope + c.max + 1, slope + 256, slope[c.min]);
    return;
  }
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned t = c.table[v];
    const int64_t a = static_cast<int64_t>(above * m.lu[t] + below * m.lb[t]);
    const int64_t b = static_cast<int64_t>(above * m.ru[t] + below * m.rb[t]);
    base[v] = static_cast<double>(a * static_cast<int64_t>(subX)) * quotient.reciprocal + 0x1p-40;
    slope[v] = static_cast<double>(b - a) * quotient.reciprocal;
  }
}

// The first Channels bytes of subX pixels, depth bytes apart, through their tables. x is
// converted from the pixel's index: one running x would chain every pixel to the addition
// before it. A pixel's bytes are all read before any is written (in place).
template <unsigned Channels>
void blendPixels(const unsigned char* in, unsigned char* out, size_t depth, uint32_t subX,
                 const RowTable* tables) {
  for (uint32_t i = 0; i < subX; ++i, in += depth, out += depth) {
    const double x = static_cast<double>(static_cast<int32_t>(i));
    unsigned v[Channels];
    for (unsigned c = 0; c < Channels; ++c) v[c] = in[c];
    for (unsigned c = 0; c < Channels; ++c)
      out[c] = static_cast<unsigned char>(
          static_cast<int32_t>(tables[c].base[v[c]] + x * tables[c].slope[v[c]]));
  }
}

// Row y of a subX-wide block of height subY at pixel first, for every channel given with
// its four mappings: each value becomes the blend of the four, trunc(((subX − x)·A + x·B)
// / num) with A and B fixed along the row for a value v (A = (subY − y)·LU + y·LB, B
// likewise on the right). Narrow blocks work that out per pixel in 64-bit integers (no
// block size overflows them). Wide blocks rewrite it per value as base[v] + x·slope[v]
// with base = (subX·A)/num + 2^-40 and slope = (B − A)/num in double precision: all four
// roundings together stay below 2^-42 (every term is at most 255 in size), while a
// quotient that is not whole lies at least 1/num > 2^-33 below the next integer, so the
// truncation is the integer quotient's.
void blendRow(const Pixels& px, size_t first, const Channel* channels, const Corners* corners,
              unsigned count, uint32_t subX, uint32_t subY, uint32_t y) {
  const Quotient quotient(uint64_t{subX} * subY);
  const uint64_t above = subY - y, below = y;
  const unsigned char* in = px.in + first * px.depth;
  unsigned char* out = px.out + first * px.depth;
  if (subX >= wideBlock) {
    RowTable tables[3];
    for (unsigned k = 0; k < count; ++k)
      fillRowTable(channels[k], corners[k], above, below, subX, quotient, tables[k]);
    // All three planes: the first three bytes of a pixel, side by side.
    if (count == 3) return blendPixels<3>(in, out, px.depth, subX, tables);
    for (unsigned k = 0; k < count; ++k) {
      const unsigned offset = channels[k].offset;
      blendPixels<1>(in + offset, out + offset, px.depth, subX, &tables[k]);
    }
    return;
  }
  for (unsigned k = 0; k < count; ++k) {
    const Corners& m = corners[k];
    const unsigned char* table = channels[k].table;
    const unsigned offset = channels[k].offset;
    for (uint64_t x = 0; x < subX; ++x) {
      const unsigned t = table[in[x * px.depth + offset]];
      out[x * px.depth + offset] = quotient((subX - x) * (above * m.lu[t] + below * m.lb[t]) +
                                            x * (above * m.ru[t] + below * m.rb[t]));
    }
  }
}

// The walk over every block row, for bytes and floats alike. Blocks never overlap and each
// reads only the values it writes, so the rows of all bands can be shared among threads
// with the result of the serial walk. keep(first, end, whole) gives pixels first … end − 1
// the input's values when the output is another buffer: once for those before the first
// walked row, then for each walked row up to the next one (whole: the blocks cover that
// stretch in full), so the values no block reaches, the channels left alone and a fourth
// byte stay as they were. blend(band, column, first, y) walks row y of one block.
template <class Keep, class Blend>
void walkBlocks(const Grid& g, size_t n, size_t work, const Keep& keep, const Blend& blend) {
  const std::vector<BlockColumn> columns = blockColumns(g);
  const size_t bandWidth = columns.back().offset + columns.back().width;
  const std::vector<Band> walk = bands(g, bandWidth);
  const int64_t rows = walk.back().firstRow + walk.back().height;
  auto bandOf = [&walk](int64_t row) -> const Band& {
    const auto next = std::upper_bound(walk.begin(), walk.end(), static_cast<uint32_t>(row),
                                       [](uint32_t r, const Band& b) { return r < b.firstRow; });
    return *(next - 1);
  };
  auto rowStart = [&](int64_t row) -> size_t {
    if (row >= rows) return n;
    const Band& band = bandOf(row);
    return band.start + static_cast<size_t>(row - band.firstRow) * g.rowLength;
  };
  if (rows > 0) keep(size_t{0}, rowStart(0), false);
    // Rows are taken as threads come free: a thread the system holds back delays no one.
#pragma omp parallel for schedule(dynamic, 4) num_threads(threadsFor(work))
  for (int64_t row = 0; row < rows; ++row) {
    const Band& band = bandOf(row);
    const uint32_t y = static_cast<uint32_t>(row - band.firstRow);
    const size_t start = band.start + static_cast<size_t>(y) * g.rowLength;
    const size_t end = rowStart(row + 1);
    keep(start, end, end - start == bandWidth);
    for (const BlockColumn& col : columns)
      if (col.width != 0) blend(band, col, start + col.offset, y);
  }
}

// The four mappings of channel maps around a block, regions stride apart.
template <class Map>
void cornersOf(Map* maps, size_t stride, const Grid& g, const Band& band, const BlockColumn& col,
               Map* (&corners)[4]) {
  auto map = [&](uint32_t r, uint32_t j) {
    return maps + (static_cast<size_t>(r) * g.nx + j) * stride;
  };
  corners[0] = map(band.upper, col.left);
  corners[1] = map(band.upper, col.right);
  corners[2] = map(band.lower, col.left);
  corners[3] = map(band.lower, col.right);
}

// The walk over every channel of a picture's bytes at once. A row the blocks cover whole
// in every byte needs no copy.
void interpolate(const Pixels& px, size_t n, const Grid& g, const Channel* channels, unsigned count,
                 size_t stride) {
  const bool copy = px.out != px.in;
  const auto keep = [&](size_t first, size_t end, bool whole) {
    if (!copy || (whole && count == px.depth)) return;
    std::memcpy(px.out + first * px.depth, px.in + first * px.depth, (end - first) * px.depth);
  };
  const auto blend = [&](const Band& band, const BlockColumn& col, size_t first, uint32_t y) {
    Corners corners[3];
    for (unsigned k = 0; k < count; ++k) {
      uint32_t* m[4];
      cornersOf(channels[k].maps, stride, g, band, col, m);
      corners[k] = {m[0], m[1], m[2], m[3]};
    }
    blendRow(px, first, channels, corners, count, col.width, band.height, y);
  };
  walkBlocks(g, n, g.pixels() * count, keep, blend);
}

// The grid of a picture or plane for the region counts asked, or false when the
// steps leave the planes unchanged whatever their values: a count of 0 or one that does
// not divide its side, a clip limit of 1.0 (or a non-number), or regions without pixels.
bool planGrid(unsigned width, unsigned height, int regionsAcross, int regionsDown, float clip,
              Grid& grid) {
  // Counts are taken as unsigned, so a negative one is limited to 256 like a huge one.
  uint32_t nx = std::min(static_cast<uint32_t>(regionsAcross), maxRegions);
  uint32_t ny = std::min(static_cast<uint32_t>(regionsDown), maxRegions);
  if (nx == 0 || ny == 0 || width % nx != 0 || height % ny != 0) return false;
  if (!(clip < 1.0f || clip > 1.0f)) return false;
  nx = std::max(nx, 2u);
  ny = std::max(ny, 2u);
  grid = Grid{nx, ny, width / nx, height / ny, width};
  // A side of 1 with one region asked for: regions and blocks are empty, nothing changes
  // (and the mapping's scale would divide by 0).
  return grid.xsize > 0 && grid.ysize > 0;
}

// The value-to-bin table of a channel whose values lie in min … max.
void binTable(Channel& c, unsigned bins) {
  std::fill(c.table, c.table + 256, 0);
  const unsigned binSize = (c.max - c.min) / bins + 1;
  for (unsigned v = c.min; v <= c.max; ++v)
    c.table[v] = static_cast<unsigned char>((v - c.min) / binSize);
  c.shifted = binSize == 1;
}

// Histograms, mappings and the walk for the channels given (the first one or three bytes
// of a pixel), whose maps are allocated here. With findRange each channel's range comes
// from its counts; otherwise the ranges are set. A channel of one value is left alone.
// The number of channels equalised.
unsigned equalise(const Pixels& px, size_t n, const Grid& g, Channel* channels, unsigned count,
                  unsigned bins, float clip, bool findRange) {
  const float npix = static_cast<float>(g.xsize * g.ysize);
  const uint32_t limit = clipLimit(clip, npix, bins);
  const uint32_t regions = g.nx * g.ny;
  // Room for a region's 256 value counts, then its bins.
  const size_t stride = std::max(bins, 256u);
  std::vector<uint32_t> maps(regions * stride * count, 0);
  for (unsigned c = 0; c < count; ++c) channels[c].maps = maps.data() + c * regions * stride;
  countValues(px, g, channels, count, stride);
  unsigned kept = 0;
  for (unsigned c = 0; c < count; ++c) {
    if (findRange) rangeOfCounts(channels[c], regions, stride);
    if (channels[c].min < channels[c].max) channels[kept++] = channels[c];
  }
  count = kept;
  for (unsigned c = 0; c < count; ++c) binTable(channels[c], bins);
  buildMappings(channels, count, regions, stride, bins, limit, npix);
  interpolate(px, n, g, channels, count, stride);
  return count;
}

struct PlaneRange {
  unsigned char min[3], max[3];
};

// Runs of 48 bytes into one smallest and largest value per byte position; restrict lets
// the compiler keep them in vector registers.
void rangeOfRuns(const unsigned char* __restrict bytes, size_t runs, unsigned char* __restrict lo,
                 unsigned char* __restrict hi) {
  constexpr size_t run = 48;
  unsigned char l[run], h[run];
  std::memcpy(l, lo, run);
  std::memcpy(h, hi, run);
  for (size_t r = 0; r < runs; ++r, bytes += run)
    for (size_t i = 0; i < run; ++i) {
      l[i] = bytes[i] < l[i] ? bytes[i] : l[i];
      h[i] = bytes[i] > h[i] ? bytes[i] : h[i];
    }
  std::memcpy(lo, l, run);
  std::memcpy(hi, h, run);
}

// The smallest and largest value of each of the first three bytes of every pixel. Runs
// of 48 bytes (16 pixels of 3 bytes, 12 of 4) keep one extreme per byte position; byte
// position i belongs to channel i mod depth.
PlaneRange pixelRange(const unsigned char* pixels, unsigned depth, size_t n) {
  constexpr size_t run = 48;
  const size_t bytes = n * depth, runs = bytes / run;
  unsigned char lo[run], hi[run];
  std::fill(lo, lo + run, 255);
  std::fill(hi, hi + run, 0);
  constexpr int64_t chunk = 1 << 12;  // runs per task
  const int64_t tasks = (static_cast<int64_t>(runs) + chunk - 1) / chunk;
#pragma omp parallel num_threads(threadsFor(bytes))
  {
    unsigned char myLo[run], myHi[run];
    std::fill(myLo, myLo + run, 255);
    std::fill(myHi, myHi + run, 0);
#pragma omp for schedule(dynamic, 4) nowait
    for (int64_t task = 0; task < tasks; ++task) {
      const size_t first = static_cast<size_t>(task) * chunk;
      rangeOfRuns(pixels + first * run, std::min<size_t>(runs - first, chunk), myLo, myHi);
    }
#pragma omp critical
    for (size_t i = 0; i < run; ++i) {
      lo[i] = std::min(lo[i], myLo[i]);
      hi[i] = std::max(hi[i], myHi[i]);
    }
  }
  PlaneRange range{{255, 255, 255}, {0, 0, 0}};
  auto take = [&](size_t position, unsigned char l, unsigned char h) {
    const size_t c = position % depth;
    if (c >= 3) return;
    range.min[c] = std::min(range.min[c], l);
    range.max[c] = std::max(range.max[c], h);
  };
  for (size_t i = 0; i < run && runs > 0; ++i) take(i, lo[i], hi[i]);
  for (size_t i = runs * run; i < bytes; ++i) take(i, pixels[i], pixels[i]);
  return range;
}

// The bins that still have room, once some have reached the limit.
void dropFilledBins(const uint32_t* h, uint32_t limit, std::vector<unsigned>& open) {
  open.erase(std::remove_if(open.begin(), open.end(), [&](unsigned i) { return h[i] >= limit; }),
             open.end());
}

// A round of spreading walks (one from every start bin) while the excess stays above the
// bin count walks with step 1, so the walk from start s adds 1 to every open bin from s on:
// open bin i gains i + 1 in a round. As long as no open bin fills before the round's end
// and the excess stays at least bins after it, k such rounds are k times that, worked out
// at once. Photos' regions leave excesses of millions, which walks of 1 took long to place.
void skipWholeRounds(uint32_t* h, unsigned bins, uint32_t limit, std::vector<unsigned>& open,
                     uint32_t& excess) {
  uint64_t perRound = 0;
  uint64_t rounds = UINT64_MAX;
  for (unsigned i : open) {
    perRound += i + 1;
    rounds = std::min<uint64_t>(rounds, (limit - h[i]) / (i + 1));
  }
  if (excess < bins || perRound == 0) return;
  rounds = std::min<uint64_t>(rounds, (excess - bins) / perRound);
  if (rounds == 0) return;
  for (unsigned i : open) h[i] += static_cast<uint32_t>(rounds * (i + 1));
  excess -= static_cast<uint32_t>(rounds * perRound);
  dropFilledBins(h, limit, open);
}

// A copy of all bytes, shared among threads.
void copyBytes(const unsigned char* in, unsigned char* out, size_t bytes) {
  constexpr int64_t chunk = 1 << 18;
  const int64_t tasks = (static_cast<int64_t>(bytes) + chunk - 1) / chunk;
#pragma omp parallel for schedule(static) num_threads(threadsFor(bytes))
  for (int64_t task = 0; task < tasks; ++task) {
    const size_t first = static_cast<size_t>(task) * chunk;
    std::memcpy(out + first, in + first, std::min<size_t>(chunk, bytes - first));
  }
}

// ---------------------------------------------------------------------------------------
// High-range planes. Each plane's samples are placed on 256 levels of the 8-bit scale
// (level k is min + k/255, or 256 levels over its range when that is wider than 1), each
// level cut into `sub` bins: 16 where the regions are large (4096 bins, 12 bits). The
// clip limit is the 8-bit operator's, counted on the levels, so the parameter means what
// it means on bytes; within a level, the level's clipped count is shared among its bins
// as its own samples are. Byte samples sit in the middle bin of their level, which then
// holds the whole level and maps as the byte does (before the byte form's truncation).

constexpr unsigned levels = 256;
constexpr unsigned mostBinsPerLevel = 16;

// A region's bin: its count while the histograms are gathered, then its mapped value.
union Cell {
  uint32_t count;
  float level;
};

struct WideChannel {
  unsigned offset;
  float min, max;         // of the plane's safe samples
  float toBin, half;      // a sample's bin: (v − min) · toBin + half, cut to the bins
  float outLow, outHigh;  // the mapped range: min … max, scaled down when max is above 1
  Cell* maps;             // region (r, j) at (r · nx + j) · bins
  unsigned bin(float v, unsigned bins) const {
    const float at = (v - min) * toBin + half;
    return at > 0.0f ? std::min(static_cast<unsigned>(at), bins - 1) : 0;
  }
};

// The bins per level for regions of `pixels` pixels: as many (up to 16, a power of two) as
// keep the mappings beyond the 8-bit operator's 3 KiB a region within a byte per pixel.
unsigned binsPerLevel(uint64_t pixels) {
  const uint64_t extra = uint64_t{3} * levels * sizeof(Cell);  // a region's, per extra bin
  unsigned sub = 1;
  while (sub < mostBinsPerLevel && (2 * sub - 1) * extra <= pixels) sub *= 2;
  return sub;
}

struct PlaneExtremes {
  float min[3], max[3];
};

// The smallest and largest safe sample of each of the first three channels.
PlaneExtremes wideRange(const float* samples, unsigned depth, size_t n) {
  PlaneExtremes range{{HUGE_VALF, HUGE_VALF, HUGE_VALF}, {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF}};
#pragma omp parallel num_threads(threadsFor(sizeof(float) * depth * n))
  {
    PlaneExtremes mine = range;
#pragma omp for schedule(dynamic, 1 << 14) nowait
    for (int64_t i = 0; i < static_cast<int64_t>(n); ++i)
      for (unsigned c = 0; c < 3; ++c) {
        const float v = floatpixel::safeSample(samples[static_cast<size_t>(i) * depth + c]);
        mine.min[c] = std::min(mine.min[c], v);
        mine.max[c] = std::max(mine.max[c], v);
      }
#pragma omp critical
    for (unsigned c = 0; c < 3; ++c) {
      range.min[c] = std::min(range.min[c], mine.min[c]);
      range.max[c] = std::max(range.max[c], mine.max[c]);
    }
  }
  return range;
}

WideChannel wideChannel(unsigned offset, float min, float max, unsigned sub) {
  const float span = max - min;
  const float down = max > 1.0f ? 1.0f / max : 1.0f;
  return {offset,
          min,
          max,
          static_cast<float>(sub) * 255.0f / std::max(span, 1.0f),
          0.5f * static_cast<float>(sub),
          min * down,
          max > 1.0f ? 1.0f : max,
          nullptr};
}

// The bin counts of every region into each channel's maps (zeroed), in row slices like the
// byte counts, merged with atomic adds.
void countBins(const float* samples, unsigned depth, const Grid& g, WideChannel* channels,
               unsigned count, unsigned bins) {
  const uint32_t regions = g.nx * g.ny;
  const uint32_t slices = std::min<uint32_t>(g.ysize, std::max<uint32_t>(1, 256 / regions));
  const int64_t tasks = int64_t(regions) * slices;
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(g.pixels() * count * 4))
  for (int64_t task = 0; task < tasks; ++task) {
    const uint32_t region = static_cast<uint32_t>(task / slices);
    const uint64_t slice = static_cast<uint64_t>(task % slices);
    const float* start = samples + g.regionStart(region / g.nx, region % g.nx) * depth;
    const uint64_t yFirst = g.ysize * slice / slices, yEnd = g.ysize * (slice + 1) / slices;
    uint32_t counts[3][levels * mostBinsPerLevel] = {};
    for (uint64_t y = yFirst; y < yEnd; ++y) {
      const float* row = start + y * g.rowLength * depth;
      for (uint32_t x = 0; x < g.xsize; ++x)
        for (unsigned c = 0; c < count; ++c) {
          const float v = floatpixel::safeSample(row[size_t{x} * depth + channels[c].offset]);
          ++counts[c][channels[c].bin(v, bins)];
        }
    }
    for (unsigned c = 0; c < count; ++c) {
      Cell* h = channels[c].maps + size_t{region} * bins;
      for (unsigned b = 0; b < bins; ++b) {
        const uint32_t n = counts[c][b];
        if (n == 0) continue;
        if (slices == 1) {
          h[b].count += n;
        } else {
#pragma omp atomic
          h[b].count += n;
        }
      }
    }
  }
}

// One region's bin counts become, in place, its mapping: the levels' counts clipped as the
// byte operator clips them, each level's clipped count shared among its bins.
void wideMapping(const WideChannel& c, Cell* h, unsigned sub, uint32_t limit, float npix) {
  uint32_t counts[levels * mostBinsPerLevel], level[levels], clipped[levels];
  for (unsigned b = 0; b < levels * sub; ++b) counts[b] = h[b].count;
  for (unsigned k = 0; k < levels; ++k)
    level[k] = std::accumulate(counts + k * sub, counts + (k + 1) * sub, uint32_t{0});
  std::copy(level, level + levels, clipped);
  clipHistogram(clipped, levels, limit);
  const double scale = (static_cast<double>(c.outHigh) - c.outLow) / npix;
  double sum = 0.0;
  for (unsigned k = 0; k < levels; ++k)
    for (unsigned t = 0; t < sub; ++t) {
      const unsigned b = k * sub + t;
      sum += level[k] != 0 ? static_cast<double>(counts[b]) * clipped[k] / level[k]
                           : static_cast<double>(clipped[k]) / sub;
      h[b].level = static_cast<float>(std::min(sum * scale + c.outLow, double{c.outHigh}));
    }
}

// Row y of a block of one or three channels: every sample becomes the bilinear blend of the
// four regions' mapped values at its bin, weighted towards the upper-left corner.
void blendWideRow(const float* in, float* out, unsigned depth, const WideChannel* channels,
                  unsigned count, const Cell* const (*corners)[4], uint32_t subX, uint32_t subY,
                  uint32_t y, unsigned bins) {
  const float down = static_cast<float>(y) / static_cast<float>(subY), up = 1.0f - down;
  for (uint32_t x = 0; x < subX; ++x) {
    const float right = static_cast<float>(x) / static_cast<float>(subX), left = 1.0f - right;
    for (unsigned k = 0; k < count; ++k) {
      const size_t at = size_t{x} * depth + channels[k].offset;
      const unsigned b = channels[k].bin(floatpixel::safeSample(in[at]), bins);
      const Cell* const* m = corners[k];
      const float a = up * m[0][b].level + down * m[2][b].level;
      const float c = up * m[1][b].level + down * m[3][b].level;
      out[at] = floatpixel::unitSample(left * a + right * c);
    }
  }
}

// A sample left as it is, made safe and cut to 0 … 1.
float keptSample(float v) { return floatpixel::unitSample(floatpixel::safeSample(v)); }

// Every sample of pixels first … end − 1 kept.
void keepWide(const float* in, float* out, size_t first, size_t end, unsigned depth) {
  for (size_t i = first * depth; i < end * depth; ++i) out[i] = keptSample(in[i]);
}

// Histograms, mappings and the walk for the planes of a high-range image that hold more
// than one value; false when none does.
bool equaliseWide(const float* in, float* out, unsigned depth, size_t n, const Grid& g,
                  float clip) {
  const PlaneExtremes range = wideRange(in, depth, n);
  const unsigned sub = binsPerLevel(uint64_t{g.xsize} * g.ysize);
  const unsigned bins = levels * sub;
  WideChannel channels[3];
  unsigned count = 0;
  for (unsigned c = 0; c < 3; ++c)
    if (range.min[c] < range.max[c])
      channels[count++] = wideChannel(c, range.min[c], range.max[c], sub);
  if (count == 0) return false;
  const float npix = static_cast<float>(g.xsize * g.ysize);
  const uint32_t limit = clipLimit(clip, npix, levels);
  const uint32_t regions = g.nx * g.ny;
  std::vector<Cell> maps(size_t{regions} * bins * count, Cell{0});
  for (unsigned c = 0; c < count; ++c) channels[c].maps = maps.data() + size_t{c} * regions * bins;
  countBins(in, depth, g, channels, count, bins);
  const int64_t tasks = int64_t(regions) * count;
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(size_t(tasks) * workPerThread))
  for (int64_t task = 0; task < tasks; ++task) {
    const WideChannel& c = channels[task / regions];
    wideMapping(c, c.maps + static_cast<size_t>(task % regions) * bins, sub, limit, npix);
  }
  const auto keep = [&](size_t first, size_t end, bool whole) {
    if (!whole || count < depth) keepWide(in, out, first, end, depth);
  };
  const auto blend = [&](const Band& band, const BlockColumn& col, size_t first, uint32_t y) {
    const Cell* corners[3][4];
    for (unsigned k = 0; k < count; ++k)
      cornersOf<const Cell>(channels[k].maps, bins, g, band, col, corners[k]);
    blendWideRow(in + first * depth, out + first * depth, depth, channels, count, corners,
                 col.width, band.height, y, bins);
  };
  walkBlocks(g, n, g.pixels() * count * 4, keep, blend);
  return true;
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
  // Wraps when increment > limit, so that every bin at or under the limit then takes the last
  // branch and goes over it: kept, as saved results of earlier releases depend on it.
  const uint32_t upper = limit - increment;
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
    skipWholeRounds(h, bins, limit, open, excess);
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
      if (filled) dropFilledBins(h, limit, open);
    }
  }
}

void interpolateBlock(unsigned char* block, size_t rowLength, const uint32_t* lu,
                      const uint32_t* ru, const uint32_t* lb, const uint32_t* rb, uint32_t subX,
                      uint32_t subY, const unsigned char* table, uint32_t firstRow,
                      uint32_t endRow) {
  if (subX == 0 || subY == 0) return;
  Channel anyValue{};
  anyValue.max = 255;
  std::copy(table, table + 256, anyValue.table);
  const Corners corners{lu, ru, lb, rb};
  const Pixels px{block, block, 1};
  for (uint32_t y = firstRow; y < endRow; ++y)
    blendRow(px, size_t{y} * rowLength, &anyValue, &corners, 1, subX, subY, y);
}

bool claheChannel(unsigned char* plane, unsigned width, unsigned height, unsigned char min,
                  unsigned char max, int regionsAcross, int regionsDown, unsigned bins,
                  float clip) {
  Grid grid{};
  const bool walks = planGrid(width, height, regionsAcross, regionsDown, clip, grid);
  // The order of answers: sizes first, then the range, then the clip limit of 1.0.
  if (!walks) {
    const uint32_t nx = std::min(static_cast<uint32_t>(regionsAcross), maxRegions);
    const uint32_t ny = std::min(static_cast<uint32_t>(regionsDown), maxRegions);
    if (nx == 0 || ny == 0 || width % nx != 0 || height % ny != 0) return false;
    return min < max;
  }
  if (min >= max) return false;
  if (bins == 0) bins = 512;
  Channel channel{};
  channel.min = min;
  channel.max = max;
  equalise(Pixels{plane, plane, 1}, size_t{width} * height, grid, &channel, 1, bins, clip, false);
  return true;
}

uint64_t eclaheMappingBytes(int regionsAcross, int regionsDown) {
  // The counts as planGrid takes them; a count it refuses gives a bound all the same.
  const auto side = [](int count) {
    return std::max(std::min(static_cast<uint32_t>(count), maxRegions), 2u);
  };
  constexpr uint64_t planes = 3, values = 256;
  return uint64_t{side(regionsAcross)} * side(regionsDown) * planes * values * sizeof(uint32_t);
}

Fl_RGB_Image* applyEclahe(const Fl_RGB_Image* source, int regionsAcross, int regionsDown,
                          float clip) {
  if (pixelBytesOf(source) == 0 || source->d() < 3) return nullptr;
  const unsigned width = static_cast<unsigned>(source->w());
  const unsigned height = static_cast<unsigned>(source->h());
  const unsigned depth = static_cast<unsigned>(source->d());
  const size_t n = static_cast<size_t>(width) * height;
  // The result is written straight from the source's pixels: the three planes of the plain form are
  // the first three bytes of every pixel, each equalised as claheChannel would, in passes
  // that take all planes at once. Planes claheChannel would refuse or leave alone keep
  // their bytes, like every fourth byte.
  Fl_RGB_Image* result = newPicture(width, height, depth);
  if (!result) return nullptr;
  // Like the toolkit's copy of the source, the result owns its pixels:
  // the buffer is a new[] array, the kind the toolkit's destructor deletes.
  result->alloc_array = 1;
  const unsigned char* in = pixelsOf(source);
  unsigned char* out = mutablePixelsOf(result);
  Grid grid{};
  if (!planGrid(width, height, regionsAcross, regionsDown, clip, grid)) {
    copyBytes(in, out, n * depth);
    return result;
  }
  // When the regions cover every pixel their counts give each plane's range; otherwise
  // (one region asked for across an odd side, then doubled) one pass finds it.
  const bool covered = grid.pixels() == n;
  const PlaneRange range = covered ? PlaneRange{} : pixelRange(in, depth, n);
  Channel channels[3]{};
  for (unsigned c = 0; c < 3; ++c)
    channels[c] = Channel{c, range.min[c], range.max[c], {}, false, nullptr};
  if (equalise(Pixels{in, out, depth}, n, grid, channels, 3, 256, clip, covered) == 0)
    copyBytes(in, out, n * depth);  // every plane has one value and stays as it is
  return result;
}

FloatImagePtr applyEclaheWide(const FloatImage* source, int regionsAcross, int regionsDown,
                              float clip) {
  if (!source || source->channels < 3 || source->channels > 4) return nullptr;
  FloatImagePtr result = newFloatImage(source->width, source->height, source->channels);
  if (!result) return nullptr;
  const unsigned width = static_cast<unsigned>(source->width);
  const unsigned height = static_cast<unsigned>(source->height);
  const unsigned depth = static_cast<unsigned>(source->channels);
  const size_t n = source->pixelCount();
  const float* in = source->pixels.get();
  float* out = result->pixels.get();
  Grid grid{};
  if (!planGrid(width, height, regionsAcross, regionsDown, clip, grid) ||
      !equaliseWide(in, out, depth, n, grid, clip)) {
    const int64_t samples = static_cast<int64_t>(source->sampleCount());
#pragma omp parallel for schedule(static) num_threads(threadsFor(source->sampleCount() * 8))
    for (int64_t i = 0; i < samples; ++i) out[i] = keptSample(in[i]);
  }
  return result;
}
