// The separable resampler: per-pass tables of contribution weights in double precision,
// then a horizontal and a vertical pass ordered so the strided vertical one is the narrow one.
#include "imaging/rescale.h"

#include "imaging/filters.h"
#include "imaging/image.h"
#include "platform/parallel.h"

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

  const size_t work = table.weights.size() * sizeof(double);
#pragma omp parallel for schedule(static) num_threads(threadsFor(work))
  for (int64_t u = 0; u < table.lineLength; ++u) {
    const double center = static_cast<double>(u) * step + offset;
    int64_t left = static_cast<int64_t>(std::floor(center - effectiveWidth));
    int64_t right = static_cast<int64_t>(std::ceil(center + effectiveWidth));
    left = std::max<int64_t>(left, 0);
    right = std::min<int64_t>(right, last);
    if (right - left >= table.windowSize) {
      if (left <= last)
        ++left;
      else
        --right;
    }
    double* weight = table.weights.data() + static_cast<size_t>(u) * table.stride;
    double total = 0.0;
    for (int64_t i = left; i <= right; ++i) {
      const double distance = center - static_cast<double>(i);
      weight[i - left] = filter.evaluate(filterScale * distance) * filterScale;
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

// Every byte value as a double, so the sums load their samples instead of converting them.
struct ByteValues {
  constexpr ByteValues() {
    for (int i = 0; i < 256; ++i) value[i] = i;
  }
  double operator[](unsigned char byte) const { return value[byte]; }
  double value[256] = {};
};
constexpr ByteValues byteValue;

template <unsigned depth>
void horizontalRows(const WeightsTable& table, const unsigned char* source, unsigned rows,
                    unsigned sourceWidth, unsigned char* destination, unsigned destinationWidth) {
  const size_t work = static_cast<size_t>(rows) * std::max(sourceWidth, destinationWidth) * depth;
#pragma omp parallel for schedule(static) num_threads(threadsFor(work))
  for (int64_t row = 0; row < static_cast<int64_t>(rows); ++row) {
    const unsigned char* in = source + static_cast<size_t>(row) * sourceWidth * depth;
    unsigned char* out = destination + static_cast<size_t>(row) * destinationWidth * depth;
    for (size_t u = 0; u < destinationWidth; ++u, out += depth) {
      const double* weight = table.weightsOf(u);
      const unsigned char* sample = in + static_cast<size_t>(table.left[u]) * depth;
      // Named running sums and a table lookup per byte: an array of sums and int-to-double
      // conversions made this loop three times slower, for the same bytes.
      double red = 0.0, green = 0.0, blue = 0.0, alpha = 0.0;
      const unsigned count = table.count[u];
      for (unsigned k = 0; k < count; ++k, sample += depth) {
        const double w = weight[k];
        red += w * byteValue[sample[0]];
        green += w * byteValue[sample[1]];
        blue += w * byteValue[sample[2]];
        if (depth == 4) alpha += w * byteValue[sample[3]];
      }
      out[0] = toByte(red);
      out[1] = toByte(green);
      out[2] = toByte(blue);
      if (depth == 4) out[3] = toByte(alpha);
    }
  }
}

// Resamples every row of a packed rows × sourceWidth picture to destinationWidth.
void horizontalPass(const GenericFilter& filter, const unsigned char* source, unsigned rows,
                    unsigned sourceWidth, unsigned depth, unsigned char* destination,
                    unsigned destinationWidth) {
  WeightsTable table;
  buildWeights(table, filter, destinationWidth, sourceWidth);
  if (depth == 3) {
    horizontalRows<3>(table, source, rows, sourceWidth, destination, destinationWidth);
  } else {
    horizontalRows<4>(table, source, rows, sourceWidth, destination, destinationWidth);
  }
}

// Bytes of a destination row summed together: their sums stay in the first-level cache.
constexpr size_t rowPiece = 512;

// One piece of a destination row: the weighted sum of count source rows (rowBytes apart)
// over length bytes from in, summed in row order and rounded into out.
void sumRows(const double* weight, unsigned count, const unsigned char* in, size_t rowBytes,
             size_t length, unsigned char* out) {
  double sum[rowPiece] = {};
  unsigned k = 0;
  // Four source rows per sweep keep each sum in a register for four additions, which
  // are still made one after another in row order.
  for (; k + 4 <= count; k += 4, in += 4 * rowBytes) {
    const double w0 = weight[k], w1 = weight[k + 1], w2 = weight[k + 2], w3 = weight[k + 3];
    const unsigned char* in1 = in + rowBytes;
    const unsigned char* in2 = in1 + rowBytes;
    const unsigned char* in3 = in2 + rowBytes;
    for (size_t j = 0; j < length; ++j)
      sum[j] = (((sum[j] + w0 * in[j]) + w1 * in1[j]) + w2 * in2[j]) + w3 * in3[j];
  }
  for (; k < count; ++k, in += rowBytes)
    for (size_t j = 0; j < length; ++j) sum[j] += weight[k] * in[j];
  for (size_t j = 0; j < length; ++j) out[j] = toByte(sum[j]);
}

// Resamples every column of a packed sourceHeight × columns picture to destinationHeight.
// Work is split by destination row and by pieces of it, so each sum still goes over the
// source rows in order while memory is read along rows, not down columns.
void verticalPass(const GenericFilter& filter, const unsigned char* source, unsigned columns,
                  unsigned sourceHeight, unsigned depth, unsigned char* destination,
                  unsigned destinationHeight) {
  WeightsTable table;
  buildWeights(table, filter, destinationHeight, sourceHeight);
  const size_t rowBytes = static_cast<size_t>(columns) * depth;
  const int64_t pieces = static_cast<int64_t>((rowBytes + rowPiece - 1) / rowPiece);
  const size_t work = rowBytes * std::max(sourceHeight, destinationHeight);

#pragma omp parallel for schedule(static) collapse(2) num_threads(threadsFor(work))
  for (int64_t v = 0; v < static_cast<int64_t>(destinationHeight); ++v) {
    for (int64_t piece = 0; piece < pieces; ++piece) {
      const size_t begin = static_cast<size_t>(piece) * rowPiece;
      sumRows(table.weightsOf(static_cast<size_t>(v)), table.count[v],
              source + static_cast<size_t>(table.left[v]) * rowBytes + begin, rowBytes,
              std::min(rowPiece, rowBytes - begin),
              destination + static_cast<size_t>(v) * rowBytes + begin);
    }
  }
}

std::unique_ptr<GenericFilter> makeFilter(int filterCode) {
  switch (filterCode) {
    case filterBox:
      return std::make_unique<BoxFilter>();
    case filterBilinear:
      return std::make_unique<BilinearFilter>();
    case filterBicubic:
      return std::make_unique<BicubicFilter>();
    case filterLanczos3:
      return std::make_unique<Lanczos3Filter>();
    case filterBSpline:
      return std::make_unique<BSplineFilter>();
    default:
      return nullptr;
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
    return result.release();
  }
  if (width == sourceWidth) {
    verticalPass(*filter_, in, sourceWidth, sourceHeight, depth, out, height);
    return result.release();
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
  return result.release();
}

Fl_RGB_Image* rescale(const Fl_RGB_Image* picture, unsigned width, unsigned height,
                      int filterCode) {
  if (!picture || width == 0 || height == 0) return nullptr;
  const std::unique_ptr<GenericFilter> filter = makeFilter(filterCode);
  if (!filter) return nullptr;
  const ResizeEngine engine(filter.get());  // goes before the filter it points to
  return engine.scale(picture, width, height);
}
