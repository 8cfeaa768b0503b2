// The one entry through which the window and the command-line tool run an operator by its
// index, with each operator's parameter count and defaults.
#include "tonemap/operators.h"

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

int operatorParamCount(int mode) {
  switch (mode) {
    case modeLogMapping: return 2;
    case modeReinhard05: return 4;
    case modeEclahe: return 3;
    default: return 0;
  }
}

bool operatorDefaults(int mode, float values[4]) {
  static const float defaults[3][4] = {
      {1.0f, 0.0f, 0.0f, 0.0f},  // gamma (1 = none), exposure in stops
      {1.0f, 0.3f, 0.5f, 0.0f},  // intensity, contrast, adaptation, colour correction
      {2.0f, 2.0f, 1.9f, 0.0f},  // regions across, regions down, clip limit
  };
  const int count = operatorParamCount(mode);
  if (count == 0) return false;
  for (int i = 0; i < count; ++i) values[i] = defaults[mode][i];
  return true;
}

uint64_t operatorBytesPerPixel(int mode) {
  // Every operator makes a result picture of the source's depth. Log mapping's statistics
  // (ordered sums, with a summary of 2 lanes × 56 bytes for each block of 1024 pixels) are
  // released before its result exists; it keeps nothing else. Reinhard '05 keeps its
  // adapted values as a float colour image (4 × 4 bytes) until their extremes are known,
  // and gathers its statistics (up to 5 lanes: under a byte a pixel) while both exist.
  // eCLAHE works on the bytes themselves.
  constexpr uint64_t result = 4;
  switch (mode) {
    case modeLogMapping: return result;
    case modeReinhard05: return 4 * sizeof(float) + result + 1;
    case modeEclahe: return result;
    default: return 0;
  }
}

Fl_RGB_Image* applyOperator(int mode, const Fl_RGB_Image* source, const float params[4]) {
  switch (mode) {
    case modeLogMapping: return applyLogMapping(source, params[0], params[1]);
    case modeReinhard05: return applyReinhard05(source, params[0], params[1], params[2], params[3]);
    case modeEclahe:
      return applyEclahe(source, regionCount(params[0]), regionCount(params[1]), params[2]);
    default: return nullptr;
  }
}
