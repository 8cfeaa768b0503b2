// Speed of the viewer's histogram overlay on a 24-megapixel picture, the rebuild the
// window asks for after every processing run, with one, two and all threads.
#include "imaging/image.h"
#include "widgets/image_viewer.h"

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

}  // namespace

BENCHMARK_MAIN();
