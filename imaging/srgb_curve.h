// The standard sRGB transfer curve, from linear light to display encoding, for the decoders
// whose files hold linear light; above 1 its power segment goes on, keeping the highlights.
#pragma once

#include <cmath>

// Computed in double and rounded once, so both platforms' libraries give the same float.
inline float srgbEncoded(float linear) {
  const double v = linear;
  if (!(v > 0.0031308)) return static_cast<float>(v > 0.0 ? 12.92 * v : 0.0);
  return static_cast<float>(1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
}
