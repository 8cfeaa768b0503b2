// Double-precision sums over many items added strictly in index order, as one thread would
// add them, while the terms are evaluated in parallel: the result never depends on the cores.
#pragma once

#include "imaging/parallel.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// Per lane: the sum of its terms in index order, and its largest and smallest term.
template <int lanes>
struct OrderedTotals {
  std::array<double, lanes> sum{};
  std::array<double, lanes> largest{};
  std::array<double, lanes> smallest{};
  OrderedTotals() {
    largest.fill(-HUGE_VAL);
    smallest.fill(HUGE_VAL);
  }
};

namespace orderedsum {

// Waits for a condition another thread makes true, giving the core away once the wait
// gets long (on a busy machine the other thread may be waiting for this core).
template <class Ready>
void waitUntil(const Ready& ready) {
  for (int spins = 0; !ready(); ++spins)
    if (spins > 64) std::this_thread::yield();
}

}  // namespace orderedsum

// terms(i, out) writes the `lanes` terms of item i (0 … n − 1) into out[0 … lanes − 1]; it
// runs on many threads at once and must only read shared data or write what belongs to
// item i alone. Terms must not be non-numbers.
//
// Why not a reduction clause: per-thread partial sums round differently for every thread
// count. Instead the other threads evaluate blocks of terms (and keep the extremes, which
// need no order) into a ring of slots, and thread 0 adds the blocks in order as they come.
// The dependent chain of additions is the only serial part and it overlaps the evaluation.
// No barrier per block: a slot waits only for its own producer or for the adder.
template <int lanes, class Terms>
OrderedTotals<lanes> orderedTotals(int64_t n, const Terms& terms) {
  constexpr int64_t block = 1 << 15;
  const int64_t blocks = (n + block - 1) / block;
  OrderedTotals<lanes> totals;
  const int team = threadsFor(static_cast<size_t>(n) * lanes * 16);
  const int64_t slots = std::min<int64_t>(blocks, 2 * std::max(team - 1, 1));
  std::vector<double> buffer(static_cast<size_t>(slots * std::min(block, n) * lanes));
  // filled[s]: the block whose terms slot s holds; added: how many blocks are in the sums.
  std::unique_ptr<std::atomic<int64_t>[]> filled(new std::atomic<int64_t>[slots]);
  for (int64_t s = 0; s < slots; ++s) filled[s].store(-1);
  std::atomic<int64_t> added{0};

  auto evaluate = [&](int64_t r, OrderedTotals<lanes>& mine) {
    const int64_t slot = r % slots;
    orderedsum::waitUntil([&] { return added.load(std::memory_order_acquire) > r - slots; });
    double* out = buffer.data() + slot * block * lanes;
    const int64_t first = r * block;
    const int64_t length = std::min(block, n - first);
    for (int64_t i = 0; i < length; ++i) {
      double* t = out + i * lanes;
      terms(first + i, t);
      for (int l = 0; l < lanes; ++l) {
        mine.largest[l] = std::max(mine.largest[l], t[l]);
        mine.smallest[l] = std::min(mine.smallest[l], t[l]);
      }
    }
    filled[slot].store(r, std::memory_order_release);
  };
  auto add = [&](int64_t r) {
    const int64_t slot = r % slots;
    orderedsum::waitUntil([&] { return filled[slot].load(std::memory_order_acquire) == r; });
    const int64_t length = std::min(block, n - r * block);
    const double* in = buffer.data() + slot * block * lanes;
    std::array<double, lanes> running = totals.sum;  // a local copy stays in registers
    for (int64_t i = 0; i < length; ++i)
      for (int l = 0; l < lanes; ++l) running[l] += in[i * lanes + l];
    totals.sum = running;
    added.store(r + 1, std::memory_order_release);
  };

#pragma omp parallel num_threads(team)
  {
    const int thread = omp_get_thread_num();
    const int workers = omp_get_num_threads() - 1;
    OrderedTotals<lanes> mine;  // only its extremes are used
    if (workers == 0) {
      for (int64_t r = 0; r < blocks; ++r) evaluate(r, mine), add(r);
    } else if (thread == 0) {
      for (int64_t r = 0; r < blocks; ++r) add(r);
    } else {
      for (int64_t r = thread - 1; r < blocks; r += workers) evaluate(r, mine);
    }
#pragma omp critical
    for (int l = 0; l < lanes; ++l) {
      totals.largest[l] = std::max(totals.largest[l], mine.largest[l]);
      totals.smallest[l] = std::min(totals.smallest[l], mine.smallest[l]);
    }
  }
  return totals;
}
