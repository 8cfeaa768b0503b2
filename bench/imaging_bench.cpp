// Speed of the image toolkit on a 24-megapixel photograph-like picture, next to a plain
// read of the same buffer (the floor) and, when OpenCV is installed, its area resize.
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "imaging/rescale.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#ifdef BRIVANE_OPENCV_PEER
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr unsigned photoWidth = 6000;
constexpr unsigned photoHeight = 4000;
// What the viewer does with a landscape photograph in its 790-pixel-wide window.
constexpr unsigned fitWidth = 790;
constexpr unsigned fitHeight = fitWidth * photoHeight / photoWidth;

// Smooth colour gradients plus sensor-like noise: smooth enough to be a photograph,
// noisy enough that no pass can get away with touching fewer bytes.
Fl_RGB_Image* makePhotograph() {
  Fl_RGB_Image* picture = newPicture(photoWidth, photoHeight, 3);
  unsigned char* out = mutablePixelsOf(picture);
#pragma omp parallel for schedule(static)
  for (int64_t y = 0; y < photoHeight; ++y) {
    uint32_t seed = static_cast<uint32_t>(y) * 2654435761u + 1u;
    for (unsigned x = 0; x < photoWidth; ++x) {
      unsigned char* p = out + (static_cast<size_t>(y) * photoWidth + x) * 3;
      const double base[3] = {200.0 * x / photoWidth, 180.0 * y / photoHeight,
                              100.0 + 80.0 * std::sin(x * 0.002 + y * 0.003)};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double v = base[c] + static_cast<double>(seed >> 27);
        p[c] = static_cast<unsigned char>(v);
      }
    }
  }
  return picture;
}

const Fl_RGB_Image* photograph() {
  static const PictureGuard picture(makePhotograph());
  return picture.get();
}

void plainRead(benchmark::State& state) {
  const unsigned char* bytes = pixelsOf(photograph());
  const int64_t count = static_cast<int64_t>(pixelBytesOf(photograph()));
  for (auto _ : state) {
    uint64_t sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
    for (int64_t i = 0; i < count; ++i) sum += bytes[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * count);
}

// Times one operation that returns a new picture; releasing it is part of the cost.
template <typename Operation>
void timePicture(benchmark::State& state, Operation operation) {
  for (auto _ : state) {
    Fl_RGB_Image* result = operation(photograph());
    benchmark::DoNotOptimize(result);
    releaseImage(result);
  }
}

void boxFit(benchmark::State& state) {
  timePicture(state,
              [](const Fl_RGB_Image* p) { return rescale(p, fitWidth, fitHeight, filterBox); });
}

void bilinearHalving(benchmark::State& state) {
  timePicture(state, [](const Fl_RGB_Image* p) {
    return rescale(p, photoWidth / 2, photoHeight / 2, filterBilinear);
  });
}

void darker(benchmark::State& state) {
  timePicture(state, [](const Fl_RGB_Image* p) { return brightness(p, -30); });
}

void turnClockwise(benchmark::State& state) { timePicture(state, rotateClockwise); }

void turnCounterClockwise(benchmark::State& state) { timePicture(state, rotateCounterClockwise); }

// The top-bar backdrop: a 790 × 50 strip softened on every repaint.
void backdropBlur(benchmark::State& state) {
  const PictureGuard strip(rescale(photograph(), fitWidth, 50, filterBox));
  for (auto _ : state) benchmark::DoNotOptimize(blurInPlace(strip.get(), 8));
}

#ifdef BRIVANE_OPENCV_PEER
void opencvAreaFit(benchmark::State& state) {
  unsigned char* pixels = const_cast<unsigned char*>(pixelsOf(photograph()));
  const cv::Mat source(photoHeight, photoWidth, CV_8UC3, pixels);  // wraps, does not copy
  cv::Mat fitted;
  for (auto _ : state) {
    cv::resize(source, fitted, cv::Size(fitWidth, fitHeight), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(fitted.data);
  }
}
BENCHMARK(opencvAreaFit)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(plainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(boxFit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bilinearHalving)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(backdropBlur)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(darker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(turnClockwise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(turnCounterClockwise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
