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
//             they name plus the result (eCLAHE: its three byte planes plus the result);
//             for the high-range cases (wide…) pixels × operatorWideBytesPerPixel plus
//             operatorFixedBytes, the figure callers measure a photo against
//
// The high-range cases run on the same scene at 16 bits (samples × 1/65535, as a 16-bit
// file's decoder gives them), made here or read from the binary PPM of maxval 65535 that
// BRIVANE_BENCH_WIDE names (bench/peers --wide hands one over).
#include "tonemap/eclahe.h"
#include "tonemap/float_image.h"
#include "tonemap/log_mapping.h"
#include "tonemap/operators.h"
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

// 1/65535 in single precision: a 16-bit sample's scale, as the decoders use it.
constexpr float sixteenBitScale = 1.0f / 65535.0f;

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

// The same scene with 16-bit gradients and ±16 levels of 16-bit hashed noise.
FloatImagePtr makeWidePhotograph() {
  FloatImagePtr image = newFloatImage(photoWidth, photoHeight, 3);
  float* out = image->pixels.get();
  const int64_t samples = int64_t{photoWidth} * photoHeight * 3;
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < samples; ++i) {
    const int64_t pixel = i / 3, c = i % 3, x = pixel % photoWidth, y = pixel / photoWidth;
    const int64_t base = c == 0   ? 257 * 20 + 257 * 200 * x / photoWidth
                         : c == 1 ? 257 * 30 + 257 * 180 * y / photoHeight
                                  : 257 * 40 + 257 * 160 * (x + y) / (photoWidth + photoHeight);
    const int64_t noise =
        static_cast<int64_t>((static_cast<uint32_t>(i) * 2654435761u) >> 19) - 4096;
    out[i] = static_cast<float>(std::min<int64_t>(65535, std::max<int64_t>(0, base + noise))) *
             sixteenBitScale;
  }
  return image;
}

// The header of a binary PPM (no comments after the maxval), the stream at its samples.
bool readPpmHeader(std::ifstream& in, unsigned& width, unsigned& height, unsigned& maxval) {
  std::string magic;
  in >> magic;
  for (unsigned* field : {&width, &height, &maxval}) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> *field;
  }
  in.get();  // the one white-space byte before the samples
  return in && magic == "P6" && width != 0 && height != 0;
}

// A binary PPM with maxval 65535 (samples big-endian) as floats; null when it is not one.
FloatImagePtr readWidePpm(const char* path) {
  std::ifstream in(path, std::ios::binary);
  unsigned width = 0, height = 0, maxval = 0;
  if (!readPpmHeader(in, width, height, maxval) || maxval != 65535) return nullptr;
  FloatImagePtr image = newFloatImage(static_cast<int>(width), static_cast<int>(height), 3);
  if (!image) return nullptr;
  std::string bytes(image->sampleCount() * 2, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  if (!in) return nullptr;
  for (size_t i = 0; i < image->sampleCount(); ++i)
    image->pixels[i] = static_cast<float>(static_cast<unsigned char>(bytes[2 * i]) << 8 |
                                          static_cast<unsigned char>(bytes[2 * i + 1])) *
                       sixteenBitScale;
  return image;
}

// A binary PPM with maxval 255 (no comments after the maxval); null when it is not one.
Fl_RGB_Image* readPpm(const char* path) {
  std::ifstream in(path, std::ios::binary);
  unsigned width = 0, height = 0, maxval = 0;
  if (!readPpmHeader(in, width, height, maxval) || maxval != 255) return nullptr;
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

const FloatImage* widePhotograph() {
  static const FloatImagePtr image = [] {
    const char* path = std::getenv("BRIVANE_BENCH_WIDE");
    if (!path || !*path) return makeWidePhotograph();
    FloatImagePtr wide = readWidePpm(path);
    if (!wide) {
      std::fprintf(stderr, "tonemap_bench: %s is not a binary 16-bit PPM\n", path);
      std::exit(1);
    }
    return wide;
  }();
  return image.get();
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

// Times one operator on the high-range scene, from its floats to the float result.
void timeWide(benchmark::State& state, int mode, const float (&params)[4]) {
  const FloatImage* source = widePhotograph();
  releaseSpareBuffer();
  resetPeakMemory();
  const double before = statusMB("VmRSS");
  for (auto _ : state) {
    FloatImagePtr result = applyOperatorWide(mode, source, params);
    benchmark::DoNotOptimize(result.get());
  }
  const double pixels = static_cast<double>(source->pixelCount());
  state.counters["threads"] = omp_get_max_threads();
  state.counters["extraMB"] = statusMB("VmHWM") - before;
  state.counters["budgetMB"] = (pixels * static_cast<double>(operatorWideBytesPerPixel(mode)) +
                                static_cast<double>(operatorFixedBytes(mode, params))) /
                               megabyte;
  state.counters["MPix/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void wideLogMapping(benchmark::State& state) {
  timeWide(state, modeLogMapping, {1.0f, 0.0f, 0, 0});
}

void wideReinhard(benchmark::State& state) {
  timeWide(state, modeReinhard05, {1.0f, 0.3f, 0.5f, 0.0f});
}

void wideEclahe(benchmark::State& state) { timeWide(state, modeEclahe, {2.0f, 2.0f, 1.9f, 0}); }

void wideEclaheManyRegions(benchmark::State& state) {
  timeWide(state, modeEclahe, {16.0f, 16.0f, 4.0f, 0});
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
      {"wideLogMapping", wideLogMapping},
      {"wideReinhard", wideReinhard},
      {"wideEclahe", wideEclahe},
      {"wideEclaheManyRegions", wideEclaheManyRegions},
  };
  for (const auto& o : operators)
    benchmark::RegisterBenchmark(o.name, o.run)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
