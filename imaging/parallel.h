// When a pixel loop is worth a team of threads: waking them costs more than a small picture
// takes on one core. Every loop gives the same bytes either way, so this only moves time.
#pragma once

#include <cstddef>

// Work (bytes written or weights computed) from which a loop runs in parallel.
constexpr size_t parallelWorkFrom = size_t(1) << 15;

inline bool worthThreads(size_t work) {
  return work >= parallelWorkFrom;
}
