// The kernel formulas of the five resampling filters, evaluated in double precision
// once per table entry (never per pixel), so clarity wins over speed here.
#include "imaging/filters.h"

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;

// sin(πu)/(πu) for u ≥ 0, with the removable singularity at 0 filled in.
double sincOf(double piU) { return piU == 0.0 ? 1.0 : std::sin(piU) / piU; }

}  // namespace

double BoxFilter::evaluate(double x) const { return std::fabs(x) <= width ? 1.0 : 0.0; }

double BilinearFilter::evaluate(double x) const {
  const double t = std::fabs(x);
  return t < width ? width - t : 0.0;
}

double BicubicFilter::evaluate(double x) const {
  // The pieces are bounded by 1 and 2 as the cubic is defined, whatever the width.
  const double t = std::fabs(x);
  if (t < 1.0) return (p3 * t + p2) * (x * x) + p0;
  if (t < 2.0) return ((q3 * t + q2) * t + q1) * t + q0;
  return 0.0;
}

double Lanczos3Filter::evaluate(double x) const {
  const double t = std::fabs(x);
  if (t >= width) return 0.0;
  return sincOf(pi * t) * sincOf(pi * t / width);
}

double BSplineFilter::evaluate(double x) const {
  // Multiplying by the rounded sixth (not dividing by 6) fixes the last bit of every weight.
  constexpr double sixth = 0.16666666666666666;
  const double t = std::fabs(x);
  if (t < 1.0) return ((x * x) * (3.0 * t - 6.0) + 4.0) * sixth;
  if (t < 2.0) {
    const double u = 2.0 - t;
    return u * u * u * sixth;
  }
  return 0.0;
}
