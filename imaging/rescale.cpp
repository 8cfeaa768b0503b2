// The separable resampler: per-pass tables of contribution weights in double precision,
// then a horizontal and a vertical pass ordered so the strided vertical one is the narrow one.
#include "imaging/rescale.h"

#include "imaging/filters.h"
#include "imaging/image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Contribution weights of one pass along one axis: destination index u takes the source
// indices left[u] … left[u] + count[u] − 1 with the weights stored from weightsOf(u).
struct WeightsTable {
  int64_t windowSize = 0;  // the most source samples one destination sample may use
  int64_t lineLength = 0;  // destination samples along the axis
  size_t stride = 0;       // weights reserved per entry: the window, or all of a short line
  std::vector<unsigned> left;
  std::vector<unsigned> count;
  std::vector<double> weights;

  const double* weightsOf(size_t u) const { return weights.data() + u * stride; }
};

void buildWeights(WeightsTable& table, const GenericFilter& filter, unsigned destinationLength,
                  unsigned sourceLength) {
  const double scale = static_cast<double>(destinationLength) / sourceLength;
  const bool shrinking = scale < 1.0;
  const double effectiveWidth = shrinking ? filter.width / scale : filter.width;
  const double filterScale = shrinking ? scale : 1.0;
  const int64_t last = static_cast<int64_t>(sourceLength) - 1;
  table.windowSize = 2 * static_cast<int64_t>(std::ceil(effectiveWidth)) + 1;
  table.lineLength = destinationLength;
  // A strong shrink has a window wider than the line itself; no entry can use more than the line.
  table.stride = static_cast<size_t>(std::min<int64_t>(table.windowSize, sourceLength));
  table.left.assign(destinationLength, 0);
  table.count.assign(destinationLength, 0);
  table.weights.assign(table.stride * destinationLength, 0.0);
  // Maps destination pixel centres onto source pixel centres.
  const double offset = 0.5 / scale - 0.5;
  const double step = 1.0 / scale;

#pragma omp parallel for schedule(static)
  for (int64_t u = 0; u < table.lineLength; ++u) {
    const double center = static_cast<double>(u) * step + offset;
    int64_t left = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - effectiveWidth)));
    int64_t right = std::min<int64_t>(last, static_cast<int64_t>(std::ceil(center + effectiveWidth)));
    if (right - left >= table.windowSize) {
      if (left <= last) ++left;
      else --right;
    }
    double* weight = table.weights.data() + static_cast<size_t>(u) * table.stride;
    double total = 0.0;
    for (int64_t i = left; i <= right; ++i) {
      weight[i - left] = filter.evaluate(filterScale * (center - static_cast<double>(i))) * filterScale;
      total += weight[i - left];
    }
    // Exactly 1 (or nothing to share) stays as computed: no rescaling, no trimming.
    if (total > 0.0 && total != 1.0) {
      const double inverse = 1.0 / total;
      for (int64_t i = 0; i <= right - left; ++i) weight[i] *= inverse;
      while (right > left && weight[right - left] == 0.0) --right;
    }
    table.left[u] = static_cast<unsigned>(left);
    table.count[u] = static_cast<unsigned>(right - left + 1);
  }
}

unsigned char toByte(double sum) {
  const double rounded = sum + 0.5;  // the int conversion below truncates
  if (rounded <= 0.0) return 0;
  if (rounded >= 255.0) return 255;
  return static_cast<unsigned char>(static_cast<int>(rounded));
}

template <unsigned depth>
void horizontalRows(const WeightsTable& table, const unsigned char* source, unsigned rows,
                    unsigned sourceWidth, unsigned char* destination, unsigned destinationWidth) {
#pragma omp parallel for schedule(static)
  for (int64_t row = 0; row < static_cast<int64_t>(rows); ++row) {
    const unsigned char* in = source + static_cast<size_t>(row) * sourceWidth * depth;
    unsigned char* out = destination + static_cast<size_t>(row) * destinationWidth * depth;
    for (size_t u = 0; u < destinationWidth; ++u, out += depth) {
      const double* weight = table.weightsOf(u);
      const unsigned char* sample = in + static_cast<size_t>(table.left[u]) * depth;
      double sum[depth] = {};
      for (unsigned k = 0; k < table.count[u]; ++k, sample += depth)
        for (unsigned c = 0; c < depth; ++c) sum[c] += weight[k] * sample[c];
      for (unsigned c = 0; c < depth; ++c) out[c] = toByte(sum[c]);
    }
  }
}

// Resamples every row of a packed rows × sourceWidth picture to destinationWidth.
void horizontalPass(const GenericFilter& filter, const unsigned char* source, unsigned rows,
                    unsigned sourceWidth, unsigned depth, unsigned char* destination,
                    unsigned destinationWidth) {
  WeightsTable table;
  buildWeights(table, filter, destinationWidth, sourceWidth);
  if (depth == 3) horizontalRows<3>(table, source, rows, sourceWidth, destination, destinationWidth);
  else horizontalRows<4>(table, source, rows, sourceWidth, destination, destinationWidth);
}

// Resamples every column of a packed sourceHeight × columns picture to destinationHeight.
// Work is split by destination row and by runs of bytes within it, so each sum still goes
// over the source rows in order while reading memory along rows, not down columns.
void verticalPass(const GenericFilter& filter, const unsigned char* source, unsigned columns,
                  unsigned sourceHeight, unsigned depth, unsigned char* destination,
                  unsigned destinationHeight) {
  WeightsTable table;
  buildWeights(table, filter, destinationHeight, sourceHeight);
  constexpr size_t run = 512;  // bytes per piece: its sums stay in the first-level cache
  const size_t rowBytes = static_cast<size_t>(columns) * depth;
  const int64_t pieces = static_cast<int64_t>((rowBytes + run - 1) / run);

#pragma omp parallel for schedule(static) collapse(2)
  for (int64_t v = 0; v < static_cast<int64_t>(destinationHeight); ++v) {
    for (int64_t piece = 0; piece < pieces; ++piece) {
      const size_t begin = static_cast<size_t>(piece) * run;
      const size_t length = std::min(run, rowBytes - begin);
      const double* weight = table.weightsOf(static_cast<size_t>(v));
      const unsigned char* in = source + static_cast<size_t>(table.left[v]) * rowBytes + begin;
      double sum[run] = {};
      for (unsigned k = 0; k < table.count[v]; ++k, in += rowBytes)
        for (size_t j = 0; j < length; ++j) sum[j] += weight[k] * in[j];
      unsigned char* out = destination + static_cast<size_t>(v) * rowBytes + begin;
      for (size_t j = 0; j < length; ++j) out[j] = toByte(sum[j]);
    }
  }
}

std::unique_ptr<GenericFilter> makeFilter(int filterCode) {
  switch (filterCode) {
    case filterBox: return std::make_unique<BoxFilter>();
    case filterBilinear: return std::make_unique<BilinearFilter>();
    case filterBicubic: return std::make_unique<BicubicFilter>();
    case filterLanczos3: return std::make_unique<Lanczos3Filter>();
    case filterBSpline: return std::make_unique<BSplineFilter>();
    default: return nullptr;
  }
}

}  // namespace

Fl_RGB_Image* ResizeEngine::scale(const Fl_RGB_Image* picture, unsigned width,
                                  unsigned height) const {
  if (!filter_ || pixelBytesOf(picture) == 0 || width == 0 || height == 0) return nullptr;
  const unsigned sourceWidth = static_cast<unsigned>(picture->w());
  const unsigned sourceHeight = static_cast<unsigned>(picture->h());
  const unsigned depth = static_cast<unsigned>(picture->d());
  // The passes know packed RGB and RGBA only; other depths are refused, not guessed at.
  if (depth != 3 && depth != 4) return nullptr;
  if (width == sourceWidth && height == sourceHeight)
    return static_cast<Fl_RGB_Image*>(const_cast<Fl_RGB_Image*>(picture)->copy(width, height));

  PictureGuard result(newPicture(width, height, depth));
  if (!result.get()) return nullptr;
  const unsigned char* in = pixelsOf(picture);
  unsigned char* out = mutablePixelsOf(result.get());
  if (height == sourceHeight) {
    horizontalPass(*filter_, in, sourceHeight, sourceWidth, depth, out, width);
    return result.take();
  }
  if (width == sourceWidth) {
    verticalPass(*filter_, in, sourceWidth, sourceHeight, depth, out, height);
    return result.take();
  }
  // The vertical pass strides through memory, so it always runs at the smaller width.
  const bool growing = sourceWidth < width;
  const unsigned narrow = growing ? sourceWidth : width;
  const size_t tempBytes = pictureBytes(narrow, growing ? height : sourceHeight, depth);
  std::unique_ptr<unsigned char[]> temp(newPixelBuffer(tempBytes));
  if (growing) {
    verticalPass(*filter_, in, sourceWidth, sourceHeight, depth, temp.get(), height);
    horizontalPass(*filter_, temp.get(), height, sourceWidth, depth, out, width);
  } else {
    horizontalPass(*filter_, in, sourceHeight, sourceWidth, depth, temp.get(), width);
    verticalPass(*filter_, temp.get(), width, sourceHeight, depth, out, height);
  }
  return result.take();
}

Fl_RGB_Image* rescale(const Fl_RGB_Image* picture, unsigned width, unsigned height,
                      int filterCode) {
  if (!picture || width == 0 || height == 0) return nullptr;
  const std::unique_ptr<GenericFilter> filter = makeFilter(filterCode);
  if (!filter) return nullptr;
  const ResizeEngine engine(filter.get());  // goes before the filter it points to
  return engine.scale(picture, width, height);
}
