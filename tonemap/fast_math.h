// Single-precision logarithms and powers for the high-range operators' pixel loops, and their
// per-stretch totals: branch-free, so `omp simd` loops vectorise them, and far cheaper than double.
#pragma once

#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace fastmath {

inline uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float floatOf(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// ln x for x ≥ 0 and no non-number: 0 and subnormals give about −88 (ln 2^−127), +∞ gives
// 128 ln 2. x = 2^e · m with m in [√½, √2), and ln m = 2 atanh s for s = (m − 1)/(m + 1),
// |s| ≤ 0.172; the series to s^9 leaves out less than 2·s^11/11, under 1e-9 of ln m, so
// the result is within a few units of single precision's last place: 2.2e-7 relative at
// worst over the normal floats. m − 1 is exact, so ln x keeps its relative accuracy near
// x = 1 too.
inline float ln(float x) {
  constexpr uint32_t rootHalf = 0x3f3504f3u;  // √½
  const uint32_t bits = bitsOf(x);
  const uint32_t offset = bits - rootHalf;
  const int32_t e = static_cast<int32_t>(offset) >> 23;  // arithmetic: negative below √½
  const float m = floatOf(bits - (offset & 0xff800000u));
  const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
  const float series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
  return static_cast<float>(e) * 0.693147182f + 2.0f * s * series;
}

inline float log2(float x) { return ln(x) * 1.44269502f; }

// 2^t, t held to −126 … 127 so the result stays normal and finite. t = i + f with i whole
// and |f| ≤ ½; 2^f is e^(f ln 2) by its series to the 7th power, which leaves out under
// 6e-9, so the result is within 1e-7 relative of 2^t.
inline float exp2(float t) {
  t = t > -126.0f ? t : -126.0f;  // selections of values (std::min would branch)
  t = t < 127.0f ? t : 127.0f;
  constexpr float shift = 0x1.8p23f;  // added and taken away, rounds to a whole number
  const float whole = (t + shift) - shift;
  const float u = (t - whole) * 0.693147182f;
  const float series =
      1.0f +
      u * (1.0f +
           u * (0.5f + u * (1.0f / 6 +
                            u * (1.0f / 24 + u * (1.0f / 120 + u * (1.0f / 720 + u / 5040.0f))))));
  return series * floatOf(static_cast<uint32_t>(static_cast<int32_t>(whole) + 127) << 23);
}

// x^y for x ≥ 0 as 2^(y log2 x), within 2e-7 + 2e-7·|y log2 x| relative: under 1e-6 for the
// gamma curve's and Reinhard's levels (0 gives at most 2^−126 for y > 0, where a pixel loop
// divides by it).
inline float pow(float x, float y) { return exp2(y * log2(x)); }

}  // namespace fastmath

// Totals over items 0 … n − 1 worked out per stretch of pixelStretch items, in parallel
// (stretch(first, end) gives those of [first, end)), then added stretch after stretch in index
// order with Totals::add onto totals (which comes in as their start, say zero sums): the same
// for any team. work sizes the team as threadsFor does. False when the stretches' totals
// cannot be allocated.
template <class Totals, class Stretch>
bool stretchTotals(int64_t n, size_t work, const Stretch& stretch, Totals& totals) {
  const int64_t count = stretchesOf(n);
  std::unique_ptr<Totals[]> parts(new (std::nothrow) Totals[static_cast<size_t>(count)]);
  if (!parts) return false;
#pragma omp parallel for schedule(dynamic) num_threads(threadsFor(work))
  for (int64_t s = 0; s < count; ++s)
    parts[s] = stretch(s * pixelStretch, std::min(n, (s + 1) * pixelStretch));
  for (int64_t s = 0; s < count; ++s) totals.add(parts[s]);
  return true;
}
