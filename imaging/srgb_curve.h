// The standard sRGB transfer curve, from linear light to display encoding, for the decoders
// whose files hold linear light; above 1 its power segment goes on, keeping the highlights.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

// Computed in double and rounded once, so both platforms' libraries give the same float.
// Below 0 and not a number give 0; infinity is taken as the largest float, so it stays finite.
inline float srgbEncoded(float linear) {
  const double v = std::min<double>(linear, FLT_MAX);
  if (!(v > 0.0031308)) return static_cast<float>(v > 0.0 ? 12.92 * v : 0.0);
  return static_cast<float>(1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
}
