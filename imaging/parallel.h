// How many threads a pixel loop is worth: waking a thread costs more than a small share of
// a picture takes. Every loop gives the same bytes with any count, so this only moves time.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>

// Work (bytes read or written, or weights computed) that justifies one more thread.
constexpr size_t workPerThread = size_t(1) << 16;

inline int threadsFor(size_t work) {
  const size_t wanted = std::max<size_t>(work / workPerThread, 1);
  return static_cast<int>(std::min<size_t>(wanted, static_cast<size_t>(omp_get_max_threads())));
}
