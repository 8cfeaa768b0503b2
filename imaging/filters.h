// The resampling kernels: each filter gives its weight at a distance in source pixels
// and its support radius at scale 1. rescale() picks one of them by its code.
#pragma once

class GenericFilter {
public:
  explicit GenericFilter(double radius) : width(radius) {}
  virtual ~GenericFilter() = default;
  virtual double evaluate(double x) const = 0;

  const double width;  // support radius in source pixels at scale 1
};

// Nearest sample when enlarging, plain average when shrinking; t = 0.5 still counts.
class BoxFilter : public GenericFilter {
public:
  BoxFilter() : GenericFilter(0.5) {}
  double evaluate(double x) const override;
};

class BilinearFilter : public GenericFilter {
public:
  BilinearFilter() : GenericFilter(1.0) {}
  double evaluate(double x) const override;
};

// Mitchell–Netravali cubic with B = C = 1/3.
class BicubicFilter : public GenericFilter {
public:
  BicubicFilter() : GenericFilter(2.0) {}
  double evaluate(double x) const override;

private:
  const double p0 = 8.0 / 9.0;
  const double p2 = -2.0;
  const double p3 = 7.0 / 6.0;
  const double q0 = 16.0 / 9.0;
  const double q1 = -10.0 / 3.0;
  const double q2 = 2.0;
  const double q3 = -7.0 / 18.0;
};

class Lanczos3Filter : public GenericFilter {
public:
  Lanczos3Filter() : GenericFilter(3.0) {}
  double evaluate(double x) const override;
};

// Cubic B-spline: smooth and slightly blurring, never negative.
class BSplineFilter : public GenericFilter {
public:
  BSplineFilter() : GenericFilter(2.0) {}
  double evaluate(double x) const override;
};
