// Speed of the viewer on a 24-megapixel picture: the histogram overlay the window asks
// for after every processing run, with one, two and all threads, and one wheel zoom step.
#include "imaging/image.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>

namespace {

// Hashed bytes spread over every bin, so the counting tables see scattered increments
// as they do on a real photograph.
Fl_RGB_Image* makeNoise(unsigned width, unsigned height) {
  Fl_RGB_Image* picture = newPicture(width, height, 3);
  unsigned char* out = mutablePixelsOf(picture);
  const int64_t bytes = static_cast<int64_t>(width) * height * 3;
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < bytes; ++i)
    out[i] = static_cast<unsigned char>((static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) >> 56);
  return picture;
}

void buildHistogram24Mp(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
  PictureGuard photo(makeNoise(6000, 4000));
  Fl_ImageViewer viewer(0, 0, 790, 440);
  viewer.setImage(photo.get(), 0);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  for (auto _ : state) viewer.buildHistogram();
  omp_set_num_threads(saved);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
// 0 stands for every processor.
BENCHMARK(buildHistogram24Mp)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One wheel notch over the viewer's centre; the viewer resamples what it then shows.
void turnWheel(Fl_ImageViewer& viewer, int steps) {
  Fl::e_x = viewer.w() / 2;
  Fl::e_y = viewer.h() / 2;
  Fl::e_dx = 0;
  Fl::e_dy = steps;
  viewer.handle(FL_MOUSEWHEEL);
}

// Steps between the whole picture zoomed in `level` notches and one notch further, so
// every step resamples: level 0 shows the whole picture, 1 is past the start fit by width
// (the most source pixels in view), 10 is about 100 %, 15 and more reach 800 %.
void wheelZoomStep24Mp(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  PictureGuard photo(makeNoise(6000, 4000));
  Fl_ImageViewer viewer(0, 0, 790, 440);
  viewer.setImage(photo.get(), 0);
  Fl::e_keysym = 'f';
  Fl::e_state = 0;
  viewer.handle(FL_KEYDOWN);
  for (int i = 0; i < level; ++i) turnWheel(viewer, -1);
  int direction = -1;
  for (auto _ : state) {
    turnWheel(viewer, direction);
    direction = -direction;
  }
  state.counters["zoom %"] = viewer.zoom() * 100.0;
}
BENCHMARK(wheelZoomStep24Mp)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(6)
    ->Arg(10)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
