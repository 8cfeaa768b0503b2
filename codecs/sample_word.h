// A float sample as the 16-bit word the writers store, as byteOfSample gives its byte: the
// 16-bit PNG and TIFF files of one result hold the same values.
#pragma once

#include <cstdint>

// v × 65535 rounded to nearest; below 0 to 0, 1 and above (or not a number) to 65535.
inline uint16_t wordOfSample(float v) {
  if (!(v < 1.0f)) return 65535;  // a non-number lands here too
  if (v <= 0.0f) return 0;
  return static_cast<uint16_t>(static_cast<int>(v * 65535.0f + 0.5f));
}
