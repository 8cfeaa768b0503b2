// The one resampler of the program: rescale() picks a filter by its code and runs a
// two-pass ResizeEngine over it. The filter classes live in imaging/filters.h.
#pragma once

#include <FL/Fl_RGB_Image.H>

class GenericFilter;

// Filter codes accepted by rescale().
enum FilterCode : int {
  filterBox = 0,
  filterBilinear = 1,
  filterBicubic = 2,
  filterLanczos3 = 3,
  filterBSpline = 4,
};

// A new picture of width × height resampled from the picture with the filter of the
// code; null for a null picture, a zero size, an unknown code or a too-large result.
Fl_RGB_Image* rescale(const Fl_RGB_Image* picture, unsigned width, unsigned height, int filterCode);

// Separable resampler: a horizontal and a vertical pass, each driven by a table of
// contribution weights built once per pass. Keeps no state between calls.
class ResizeEngine {
public:
  explicit ResizeEngine(const GenericFilter* filter) : filter_(filter) {}
  virtual ~ResizeEngine() = default;

  Fl_RGB_Image* scale(const Fl_RGB_Image* picture, unsigned width, unsigned height) const;

private:
  const GenericFilter* filter_;  // not owned
};
