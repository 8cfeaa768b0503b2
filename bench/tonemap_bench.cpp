// Speed of the tone-mapping operators and the float working image on a 24-megapixel
// photograph-like picture, with each operator's memory beyond the source picture.
//
// The picture is made here (smooth gradients plus hashed noise), or read from the binary
// PPM (P6, 8-bit RGB) that BRIVANE_BENCH_PICTURE names, so that bench/peers can time OpenCV
// on exactly the same pixels. Counters per benchmark:
//   threads   omp_get_max_threads(), the team the operators' loops may take
//   extraMB   the peak resident memory during the benchmark minus the memory before it
//             (the kernel's peak is reset first), so it is the operator's own working set
//   budgetMB  what the operator may hold besides the source: the float images
//             they name plus the result (eCLAHE: its three byte planes plus the result)
#include "tonemap/eclahe.h"
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"
#include "tonemap/reinhard05.h"

#include "imaging/image.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr unsigned photoWidth = 6000;
constexpr unsigned photoHeight = 4000;

// Smooth gradients with ±16 of hashed noise per sample; the hash of the sample index makes
// the picture easy to rebuild elsewhere (bench/peers does, in numpy) byte for byte.
Fl_RGB_Image* makePhotograph() {
  Fl_RGB_Image* picture = newPicture(photoWidth, photoHeight, 3);
  unsigned char* out = mutablePixelsOf(picture);
  const int64_t samples = int64_t{photoWidth} * photoHeight * 3;
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < samples; ++i) {
    const int64_t pixel = i / 3, c = i % 3, x = pixel % photoWidth, y = pixel / photoWidth;
    const int64_t base = c == 0   ? 20 + 200 * x / photoWidth
                         : c == 1 ? 30 + 180 * y / photoHeight
                                  : 40 + 160 * (x + y) / (photoWidth + photoHeight);
    const int64_t noise = static_cast<int64_t>((static_cast<uint32_t>(i) * 2654435761u) >> 27) - 16;
    out[i] = static_cast<unsigned char>(std::min<int64_t>(255, std::max<int64_t>(0, base + noise)));
  }
  return picture;
}

// A binary PPM with maxval 255 (no comments after the maxval); null when it is not one.
Fl_RGB_Image* readPpm(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned width = 0, height = 0, maxval = 0;
  in >> magic;
  for (unsigned* field : {&width, &height, &maxval}) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> *field;
  }
  if (!in || magic != "P6" || maxval != 255 || width == 0 || height == 0) return nullptr;
  in.get();  // the one white-space byte before the samples
  Fl_RGB_Image* picture = newPicture(width, height, 3);
  if (!picture) return nullptr;
  in.read(reinterpret_cast<char*>(mutablePixelsOf(picture)),
          static_cast<std::streamsize>(pixelBytesOf(picture)));
  if (!in) releaseImage(picture);
  return picture;
}

const Fl_RGB_Image* photograph() {
  static const PictureGuard picture([] {
    const char* path = std::getenv("BRIVANE_BENCH_PICTURE");
    if (!path || !*path) return makePhotograph();
    Fl_RGB_Image* p = readPpm(path);
    if (!p) {
      std::fprintf(stderr, "tonemap_bench: %s is not a binary 8-bit PPM\n", path);
      std::exit(1);
    }
    return p;
  }());
  return picture.get();
}

// Resident memory in MB from /proc/self/status: "VmRSS" now, "VmHWM" the peak.
double statusMB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line[length] == ':')
      return std::strtod(line.c_str() + length + 1, nullptr) / 1024.0;  // kB
  return NAN;
}

// Makes VmHWM start again from the present resident size (Linux 4.0 and later).
void resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

constexpr double megabyte = 1024.0 * 1024.0;

// Times one operator that returns a new picture; releasing it is part of the cost.
// budgetFloats: float samples per pixel of the working images the operator may keep;
// budgetBytes: byte samples per pixel besides the result (eCLAHE's planes).
template <typename Operator>
void timeOperator(benchmark::State& state, double budgetFloats, double budgetBytes,
                  Operator apply) {
  const Fl_RGB_Image* source = photograph();
  releaseSpareBuffer();
  resetPeakMemory();
  const double before = statusMB("VmRSS");
  for (auto _ : state) {
    Fl_RGB_Image* result = apply(source);
    // A temporary takes the read-only overload: the read-write one miscompiles here (GCC 12).
    benchmark::DoNotOptimize(pixelsOf(result));
    releaseImage(result);
  }
  const double pixels = static_cast<double>(source->w()) * source->h();
  state.counters["threads"] = omp_get_max_threads();
  state.counters["extraMB"] = statusMB("VmHWM") - before;
  state.counters["budgetMB"] =
      pixels * (budgetFloats * sizeof(float) + budgetBytes + source->d()) / megabyte;
  state.counters["MPix/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void floatRoundTrip(benchmark::State& state) {
  timeOperator(state, 3, 0, [](const Fl_RGB_Image* p) {
    FloatImagePtr image = fromPicture(p);
    return toPicture(image.get());
  });
}

// Log mapping: the colour image. Reinhard: the colour and the luminance image. eCLAHE:
// three byte planes.
void logMappingDefaults(benchmark::State& state) {
  timeOperator(state, 3, 0, [](const Fl_RGB_Image* p) { return applyLogMapping(p, 1.0f, 0.0f); });
}

void logMappingPaperGamma(benchmark::State& state) {
  timeOperator(state, 3, 0, [](const Fl_RGB_Image* p) { return applyLogMapping(p, 2.2f, 0.0f); });
}

void reinhardDefaults(benchmark::State& state) {
  timeOperator(state, 4, 0,
               [](const Fl_RGB_Image* p) { return applyReinhard05(p, 1.0f, 0.3f, 0.5f, 0.0f); });
}

void reinhardColourCorrection(benchmark::State& state) {
  timeOperator(state, 4, 0,
               [](const Fl_RGB_Image* p) { return applyReinhard05(p, 1.0f, 0.0f, 0.5f, 0.5f); });
}

void eclaheDefaults(benchmark::State& state) {
  timeOperator(state, 0, 3, [](const Fl_RGB_Image* p) { return applyEclahe(p, 2, 2, 1.9f); });
}

void eclaheManyRegions(benchmark::State& state) {
  timeOperator(state, 0, 3, [](const Fl_RGB_Image* p) { return applyEclahe(p, 16, 16, 4.0f); });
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
