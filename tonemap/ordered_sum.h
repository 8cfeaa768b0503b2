// Double-precision sums over many items added strictly in index order, as one thread would
// add them, while the terms are evaluated in parallel: the result never depends on the cores.
#pragma once

#include "platform/parallel.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

// How the serial sum s ← fl(s + t) is reproduced without adding one term after another.
//
// While s stays inside one binade, [2^E, 2^(E+1)) in magnitude, every double there is a
// whole multiple of u = 2^(E−52), and fl(s + t) is s plus t rounded to a multiple of u:
// in units of u, s is an integer M (2^52 ≤ |M| < 2^53) and each step adds the integer
// k = t/u rounded to nearest. Only a tie (t/u exactly halfway) depends on s: the result is
// the even one of the two, which depends on the parity of M at that step.
//
// So a block of terms, for an assumed exponent E, reduces to integers: the sum of its k
// for an even M at the start, the extremes of the partial sums, and how an odd start
// changes the total. Before the first tie both parities take the same steps; at the first
// tie each makes M even, so afterwards they take the same steps again and differ by the
// first tie's choice (±1) alone. Blocks are summarised in parallel (E taken from a cheap
// estimate of the running sum); one thread then walks the blocks in order with the exact
// running sum, applying a summary when the sum really is in its binade and every partial
// sum stays at least one unit inside it (then every exact intermediate s + t rounds with
// spacing u), and adding the block's terms one by one otherwise: at the start, where s
// is 0, across binade boundaries, and wherever the estimate was wrong. Either way each
// step is the serial one, so the result is bit for bit the serial sum.
namespace orderedsum {

constexpr int64_t block = 1 << 10;  // items per summary
constexpr int64_t sampleRun = 32;   // items of a block that its estimate reads

// 2^k for −1022 ≤ k ≤ 1023, from its bits.
inline double powerOfTwo(int k) {
  const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// ilogb of a normal double, from its bits; INT_MIN for 0, subnormals, infinities and
// non-numbers.
inline int binadeOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  return field == 0 || field == 0x7FF ? INT_MIN : field - 1023;
}

// One lane of one block, in units of 2^(exponent − 52). start() sets every field.
struct LaneSummary {
  int exponent;              // the assumed binade of the running sum at the block's start
  bool zero;                 // every term is ±0: the block leaves any sum as it is
  bool usable;               // every term is a number below 2^45 units
  bool tie;                  // a term fell exactly halfway
  int delta;                 // total(odd start) − total(even start)
  int64_t total, low, high;  // for an even start: the block's sum, its partial extremes
  double scale;              // 2^(52 − exponent)

  void start(int e) {
    exponent = e;
    zero = true;
    // Running sums of at least 2^-960 and below 2^1000 leave the scale and every sum
    // after a summary normal.
    usable = e != INT_MIN && e >= -960 && e < 1000;
    tie = false;
    delta = 0;
    total = low = high = 0;
    scale = usable ? powerOfTwo(52 - e) : 0.0;
  }

  // The terms t[0 … length − 1] of the block, in order. Each is scaled to units (exact: a
  // power of two) and rounded to the nearest whole unit by adding and taking away
  // 1.5 · 2^52 (doubles there are whole numbers); an exact half is a tie, which only the
  // running sum's parity decides. A stretch of terms without ties whose steps all go one
  // way needs no running sums: its partial sums lie between its two ends. Terms must stay
  // below 2^45 units (1/128 of the running sum), so that 64 of them add up exactly in
  // double precision in any order. Other stretches are walked step by step.
  void add(const double* t, int64_t length) {
    constexpr int64_t stretch = 64;
    for (int64_t first = 0; first < length; first += stretch) {
      const double* v = t + first;
      const int64_t count = std::min(stretch, length - first);
      double sum = 0.0, zeros = 0.0, fitting = 0.0, halves = 0.0, ups = 0.0, downs = 0.0;
#pragma omp simd reduction(+ : sum, zeros, fitting, halves, ups, downs)
      for (int64_t j = 0; j < count; ++j) {
        const double q = v[j] * scale;
        const double whole = nearestWhole(q);
        sum += whole;
        zeros += v[j] == 0.0 ? 1.0 : 0.0;
        fitting += std::fabs(q) < 0x1p45 ? 1.0 : 0.0;  // a non-number does not fit either
        halves += std::fabs(q - whole) == 0.5 ? 1.0 : 0.0;
        ups += q > 0.5 ? 1.0 : 0.0;
        downs += q < -0.5 ? 1.0 : 0.0;
      }
      const double all = static_cast<double>(count);
      zero = zero && zeros == all;
      usable = usable && fitting == all;
      if (!usable) continue;  // only zero still matters
      if (halves == 0.0 && (ups == 0.0 || downs == 0.0)) {
        total += static_cast<int64_t>(sum);
        low = std::min(low, total);
        high = std::max(high, total);
        continue;
      }
      for (int64_t j = 0; j < count; ++j) {
        const double q = v[j] * scale;
        const double whole = nearestWhole(q);
        int64_t step = static_cast<int64_t>(whole);
        if (q - whole == 0.5 || q - whole == -0.5) {
          // A tie between lower and lower + 1 takes the one that leaves the sum even.
          const int64_t lower = q > whole ? step : step - 1;
          const int64_t odd = (total + lower) & 1;  // the even start's parity here
          if (!tie) {
            tie = true;
            delta = odd ? -1 : 1;
          }
          step = lower + odd;
        }
        total += step;
        low = std::min(low, total);
        high = std::max(high, total);
      }
    }
  }

  // q rounded to the nearest whole number, ties to even, for |q| < 2^51: added to
  // 1.5 · 2^52 it lands where doubles are whole numbers.
  static double nearestWhole(double q) {
    constexpr double shift = 0x1.8p52;
    return (q + shift) - shift;
  }

  // The sum s after the block, when the summary can stand for the block's serial steps.
  bool apply(double& s) const {
    if (zero) return true;  // s + ±0 is s, for s = +0 too
    if (!usable || binadeOf(s) != exponent) return false;
    const int64_t m = static_cast<int64_t>(s * scale);  // exact, 2^52 ≤ |m| < 2^53
    const int64_t slack = tie ? 1 : 0;  // an odd start's partial sums differ by at most 1
    const int64_t lowest = m + low - slack, highest = m + high + slack;
    constexpr int64_t inner = (int64_t{1} << 52) + 1, outer = (int64_t{1} << 53) - 2;
    const bool inside =
        m > 0 ? lowest >= inner && highest <= outer : -highest >= inner && -lowest <= outer;
    if (!inside) return false;
    // Exact: a whole number below 2^53 times a power of two, and normal (|s| ≥ 2^-960).
    s = static_cast<double>(m + total + ((m & 1) ? delta : 0)) * powerOfTwo(exponent - 52);
    return true;
  }
};

}  // namespace orderedsum

// Items that repeat the item before them, told by a cheap test, take its terms unworked.
struct NoRepeats {
  bool operator()(int64_t) const { return false; }
};

// terms(i, out) writes the `lanes` terms of item i (0 … n − 1) into out[0 … lanes − 1]; it
// runs on many threads at once, may run more than once for an item (it must give the same
// terms every time) and must only read shared data. Terms should be numbers (a non-number
// still sums as it would serially, only slowly). repeats(i) for i > 0 may say that item i
// has the terms of item i − 1 (runs of equal pixels), which are then copied.
//
// Why not a reduction clause: per-thread partial sums round differently for every thread
// count. See orderedsum above for how the serial rounding is reproduced in parallel.
template <int lanes, class Terms, class Repeats = NoRepeats>
OrderedTotals<lanes> orderedTotals(int64_t n, const Terms& terms,
                                   const Repeats& repeats = Repeats()) {
  using orderedsum::LaneSummary;
  constexpr int64_t block = orderedsum::block;
  OrderedTotals<lanes> totals;
  const int64_t blocks = (n + block - 1) / block;
  const int team = threadsFor(static_cast<size_t>(std::max<int64_t>(n, 0)) * lanes * 16);
  if (team == 1 || blocks < 4) {
    double t[lanes] = {};
    for (int64_t i = 0; i < n; ++i) {
      if (i == 0 || !repeats(i)) terms(i, t);
      for (int l = 0; l < lanes; ++l) {
        totals.sum[l] += t[l];
        totals.largest[l] = std::max(totals.largest[l], t[l]);
        totals.smallest[l] = std::min(totals.smallest[l], t[l]);
      }
    }
    return totals;
  }

  // Left uninitialised: pass 1 writes every estimate, and the single step every summary.
  std::unique_ptr<std::array<double, lanes>[]> estimate(new std::array<double, lanes>[blocks]);
  std::unique_ptr<std::array<LaneSummary, lanes>[]> summary(
      new std::array<LaneSummary, lanes>[blocks]);
#pragma omp parallel num_threads(team)
  {
    // 1. A rough sum per block from a run of 32 of its terms, enough to guess the binade in
    //    which the running sum will be when each block starts. Only speed depends on the guess.
#pragma omp for schedule(dynamic, 64)
    for (int64_t b = 0; b < blocks; ++b) {
      const int64_t first = b * block, end = std::min(n, first + block);
      std::array<double, lanes> rough{};
      // A short run of neighbouring items touches a few cache lines of the items' data,
      // where spread-out samples would read nearly all of it from memory. The run moves
      // from block to block, so no one stretch of every block decides all the estimates.
      const int64_t length = end - first, count = std::min(orderedsum::sampleRun, length);
      const int64_t start = first + (b * 389) % (length - count + 1);
      for (int64_t i = start; i < start + count; ++i) {
        double t[lanes];
        terms(i, t);
        for (int l = 0; l < lanes; ++l) rough[l] += t[l];
      }
      const double weight = static_cast<double>(end - first) / static_cast<double>(count);
      for (int l = 0; l < lanes; ++l) estimate[b][l] = rough[l] * weight;
    }
#pragma omp single
    {
      std::array<double, lanes> running{};
      for (int64_t b = 0; b < blocks; ++b)
        for (int l = 0; l < lanes; ++l) {
          const double s = running[l];
          summary[b][l].start(orderedsum::binadeOf(s));
          running[l] += estimate[b][l];
        }
    }
    // 2. Every block summarised in the units of its guessed binade, and the extremes.
    OrderedTotals<lanes> mine;
    std::vector<double> column(static_cast<size_t>(lanes * block));  // the block's terms by lane
#pragma omp for schedule(dynamic, 16) nowait
    for (int64_t b = 0; b < blocks; ++b) {
      const int64_t first = b * block, length = std::min(n - first, block);
      double t[lanes] = {};
      for (int64_t i = 0; i < length; ++i) {
        if (i == 0 || !repeats(first + i)) terms(first + i, t);
        for (int l = 0; l < lanes; ++l) column[static_cast<size_t>(l * block + i)] = t[l];
      }
      for (int l = 0; l < lanes; ++l) {
        const double* c = column.data() + l * block;
        double hi = mine.largest[l], lo = mine.smallest[l];
#pragma omp simd reduction(max : hi) reduction(min : lo)
        for (int64_t i = 0; i < length; ++i) {
          hi = std::max(hi, c[i]);
          lo = std::min(lo, c[i]);
        }
        mine.largest[l] = hi;
        mine.smallest[l] = lo;
        summary[b][l].add(c, length);
      }
    }
#pragma omp critical
    for (int l = 0; l < lanes; ++l) {
      totals.largest[l] = std::max(totals.largest[l], mine.largest[l]);
      totals.smallest[l] = std::min(totals.smallest[l], mine.smallest[l]);
    }
  }

  // 3. The blocks in order with the exact running sums.
  for (int64_t b = 0; b < blocks; ++b) {
    bool serial[lanes];
    bool any = false;
    for (int l = 0; l < lanes; ++l) {
      serial[l] = !summary[b][l].apply(totals.sum[l]);
      any = any || serial[l];
    }
    if (!any) continue;
    const int64_t first = b * block, end = std::min(n, first + block);
    for (int64_t i = first; i < end; ++i) {
      double t[lanes] = {};
      terms(i, t);
      for (int l = 0; l < lanes; ++l)
        if (serial[l]) totals.sum[l] += t[l];
    }
  }
  return totals;
}
