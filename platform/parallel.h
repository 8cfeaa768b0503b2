// How many threads a pixel loop is worth: waking a thread costs more than a small share of
// a picture takes. Every loop gives the same bytes with any count, so this only moves time.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Work (bytes read or written, or weights computed) that justifies one more thread.
constexpr size_t workPerThread = size_t(1) << 16;

inline int threadsFor(size_t work) {
  const size_t wanted = std::max<size_t>(work / workPerThread, 1);
  return static_cast<int>(std::min<size_t>(wanted, static_cast<size_t>(omp_get_max_threads())));
}

// Loops whose pixels depend on their own bytes alone may hand out stretches of pixels to
// threads as they come free, so a core the system holds back slows only its own stretch.
constexpr int64_t pixelStretch = int64_t(1) << 14;

inline int64_t stretchesOf(int64_t pixels) { return (pixels + pixelStretch - 1) / pixelStretch; }
