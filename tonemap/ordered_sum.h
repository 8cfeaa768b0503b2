// Double-precision sums over many items added strictly in index order, as one thread would
// add them, while the terms are evaluated in parallel: the result never depends on the cores.
#pragma once

#include "tonemap/parallel.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// The total of one lane of terms and, on the way, its largest and smallest term.
struct LaneTotal {
  double sum = 0.0;
  double largest = -HUGE_VAL;
  double smallest = HUGE_VAL;
};

// For every lane l: the sum of the l-th term of every item i in 0 … n − 1, added in the
// order of i, and the extremes of those terms. terms(i, out) writes the `lanes` terms of
// item i into out[0 … lanes − 1]; it runs on many threads at once and must only read shared
// data or write what belongs to item i alone. Terms must not be non-numbers.
//
// Why not a reduction clause: per-thread partial sums would round differently for every
// thread count. Instead thread 0 adds the terms of block r − 1 while the other threads
// evaluate block r, so the dependent chain of additions is the only serial part, and it
// overlaps the parallel work. The split of a block among workers is done by hand because
// thread 0 takes no share of it.
template <int lanes, class Terms>
std::array<LaneTotal, lanes> orderedTotals(int64_t n, const Terms& terms) {
  constexpr int64_t block = 1 << 15;
  const int64_t blocks = (n + block - 1) / block;
  std::vector<double> buffer(static_cast<size_t>(2 * block * lanes));
  std::array<LaneTotal, lanes> totals{};
#pragma omp parallel if (worthThreads(n))
  {
    const int thread = omp_get_thread_num();
    const int threads = omp_get_num_threads();
    // With several threads thread 0 only adds; alone it evaluates and adds in turn.
    const int64_t workers = threads > 1 ? threads - 1 : 1;
    const int64_t worker = threads > 1 ? thread - 1 : 0;
    for (int64_t r = 0; r <= blocks; ++r) {
      if (r < blocks && worker >= 0) {
        const int64_t first = r * block;
        const int64_t length = std::min(block, n - first);
        const int64_t from = length * worker / workers;
        const int64_t to = length * (worker + 1) / workers;
        double* out = buffer.data() + (r & 1) * block * lanes;
        for (int64_t i = from; i < to; ++i) terms(first + i, out + i * lanes);
      }
      if (thread == 0 && r > 0) {
        const int64_t length = std::min(block, n - (r - 1) * block);
        const double* in = buffer.data() + ((r - 1) & 1) * block * lanes;
        std::array<LaneTotal, lanes> running = totals;  // a local copy stays in registers
        for (int64_t i = 0; i < length; ++i) {
          for (int l = 0; l < lanes; ++l) {
            const double t = in[i * lanes + l];
            running[l].sum += t;
            running[l].largest = t > running[l].largest ? t : running[l].largest;
            running[l].smallest = t < running[l].smallest ? t : running[l].smallest;
          }
        }
        totals = running;
      }
#pragma omp barrier
    }
  }
  return totals;
}
