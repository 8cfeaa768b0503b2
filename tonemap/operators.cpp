// The one entry through which the window and the command-line tool run an operator by its
// index, and what each operator costs in memory.
#include "tonemap/operators.h"

#include "tonemap/colour_table.h"
#include "tonemap/eclahe.h"
#include "tonemap/log_mapping.h"
#include "tonemap/reinhard05.h"

#include <climits>
#include <cmath>

namespace {

// Truncation toward zero of a region count. A non-number gives 0 and values beyond int
// saturate at INT_MIN / INT_MAX, where a plain cast would be undefined.
int regionCount(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

uint64_t operatorBytesPerPixel(int mode) {
  // Every operator makes a result picture of the source's depth. Log mapping with its
  // colour table keeps each pixel's colour rank in the result's bytes and a logarithm per
  // colour: at most one colour per 16 pixels takes that path, so half a byte a pixel. Its
  // ordered sums keep a summary per block of 1024 pixels (under an eighth of a byte a
  // pixel). Reinhard '05 without the table keeps its adapted values as a float colour
  // image (4 × 4 bytes) until their extremes are known, and gathers its statistics (up to
  // 5 lanes: under a byte a pixel) while both exist; with the table it takes less, its
  // per-colour values within a byte a pixel. eCLAHE works on the bytes themselves.
  constexpr uint64_t result = 4;
  switch (mode) {
    case modeLogMapping:
      return result + 1;
    case modeReinhard05:
      return 4 * sizeof(float) + result + 1;
    case modeEclahe:
      return result;
    default:
      return 0;
  }
}

uint64_t operatorFixedBytes(int mode, const float params[4]) {
  switch (mode) {
    case modeLogMapping:
    case modeReinhard05:
      return ColourTable::fixedBytes;
    case modeEclahe:
      return eclaheMappingBytes(regionCount(params[0]), regionCount(params[1]));
    default:
      return 0;
  }
}

Fl_RGB_Image* applyOperator(int mode, const Fl_RGB_Image* source, const float params[4]) {
  switch (mode) {
    case modeLogMapping:
      return applyLogMapping(source, params[0], params[1]);
    case modeReinhard05:
      return applyReinhard05(source, params[0], params[1], params[2], params[3]);
    case modeEclahe:
      return applyEclahe(source, regionCount(params[0]), regionCount(params[1]), params[2]);
    default:
      return nullptr;
  }
}

uint64_t operatorWideBytesPerPixel(int mode) {
  // Every operator makes a float result of the source's channels (16 bytes a pixel for
  // four) and reads the source where it is. Log mapping keeps its working image in the
  // result; its ordered sums keep a summary per block of 1024 pixels (under an eighth of a
  // byte a pixel), Reinhard's five lanes of them under a third. eCLAHE's finer region
  // mappings take at most a byte a pixel beyond the fixed part (its bins per level follow
  // the regions' size).
  constexpr uint64_t result = 4 * sizeof(float);
  switch (mode) {
    case modeLogMapping:
    case modeReinhard05:
    case modeEclahe:
      return result + 1;
    default:
      return 0;
  }
}

FloatImagePtr applyOperatorWide(int mode, const FloatImage* source, const float params[4]) {
  switch (mode) {
    case modeLogMapping:
      return applyLogMappingWide(source, params[0], params[1]);
    case modeReinhard05:
      return applyReinhard05Wide(source, params[0], params[1], params[2], params[3]);
    case modeEclahe:
      return applyEclaheWide(source, regionCount(params[0]), regionCount(params[1]), params[2]);
    default:
      return nullptr;
  }
}
