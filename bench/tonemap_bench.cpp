// Speed of the tone-mapping operators and the float working image on a 24-megapixel
// photograph-like picture, with the process's peak memory after each (run one per process).
#include "tonemap/eclahe.h"
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"
#include "tonemap/reinhard05.h"

#include "imaging/image.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr unsigned photoWidth = 6000;
constexpr unsigned photoHeight = 4000;

// Smooth gradients with ±16 of hashed noise per sample; the hash of the sample index makes
// the picture easy to rebuild elsewhere (a peer comparison) byte for byte.
Fl_RGB_Image* makePhotograph() {
  Fl_RGB_Image* picture = newPicture(photoWidth, photoHeight, 3);
  unsigned char* out = mutablePixelsOf(picture);
  const int64_t samples = int64_t{photoWidth} * photoHeight * 3;
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < samples; ++i) {
    const int64_t pixel = i / 3, c = i % 3, x = pixel % photoWidth, y = pixel / photoWidth;
    const int64_t base = c == 0 ? 20 + 200 * x / photoWidth
                       : c == 1 ? 30 + 180 * y / photoHeight
                                : 40 + 160 * (x + y) / (photoWidth + photoHeight);
    const int64_t noise = static_cast<int64_t>((static_cast<uint32_t>(i) * 2654435761u) >> 27) - 16;
    out[i] = static_cast<unsigned char>(std::min<int64_t>(255, std::max<int64_t>(0, base + noise)));
  }
  return picture;
}

const Fl_RGB_Image* photograph() {
  static const PictureGuard picture(makePhotograph());
  return picture.get();
}

void reportPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peakMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

// Times one operator that returns a new picture; releasing it is part of the cost.
template <typename Operator>
void timeOperator(benchmark::State& state, Operator apply) {
  const Fl_RGB_Image* source = photograph();
  for (auto _ : state) {
    Fl_RGB_Image* result = apply(source);
    // A temporary takes the read-only overload: the read-write one miscompiles here (GCC 12).
    benchmark::DoNotOptimize(pixelsOf(result));
    releaseImage(result);
  }
  reportPeakMemory(state);
}

void floatRoundTrip(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) {
    FloatImagePtr image = fromPicture(p);
    return toPicture(image.get());
  });
}

void logMappingDefaults(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) { return applyLogMapping(p, 1.0f, 0.0f); });
}

void logMappingPaperGamma(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) { return applyLogMapping(p, 2.2f, 0.0f); });
}

void reinhardDefaults(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) { return applyReinhard05(p, 1.0f, 0.3f, 0.5f, 0.0f); });
}

void reinhardColourCorrection(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) { return applyReinhard05(p, 1.0f, 0.0f, 0.5f, 0.5f); });
}

void eclaheDefaults(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) { return applyEclahe(p, 2, 2, 1.9f); });
}

void eclaheManyRegions(benchmark::State& state) {
  timeOperator(state, [](const Fl_RGB_Image* p) { return applyEclahe(p, 16, 16, 4.0f); });
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
  } operators[] = {
      {"floatRoundTrip", floatRoundTrip},
      {"logMappingDefaults", logMappingDefaults},
      {"logMappingPaperGamma", logMappingPaperGamma},
      {"reinhardDefaults", reinhardDefaults},
      {"reinhardColourCorrection", reinhardColourCorrection},
      {"eclaheDefaults", eclaheDefaults},
      {"eclaheManyRegions", eclaheManyRegions},
  };
  for (const auto& o : operators)
    benchmark::RegisterBenchmark(o.name, o.run)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
