// Speed of the picture files on a 12-megapixel photograph-like picture: BMP (plain and
// run-length), JPEG, PNG and camera raw (a 14-bit Bayer DNG) decoding from memory, and writing a
// PNG with progress; and writing the 24-megapixel log-mapped result of a real photograph as PNG
// (beside libpng's serial writer) and as JPEG.
//
// Counters of the BM_WriteMapped* benchmarks: bytes, the file's size; vsLibpng (PNG only),
// that size over the size of libpng's own serial level-7 file of the same picture.
//
//   codecs_bench --write-mapped-ppm=PATH
// writes that log-mapped picture as a binary PPM (P6, 8-bit RGB) and runs no benchmark, so
// that bench/peers --save gives the other writers exactly the pixels ours write.
#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "platform/isolated_work.h"
#include "imaging/rescale.h"
#include "tonemap/operators.h"
#include "tests/dng_fixture.h"
#include "tests/jpeg_fixture.h"
#include "tests/wide_fixtures.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned photoWidth = 4000;
constexpr unsigned photoHeight = 3000;

// Gradients with a little noise: compresses like a photograph, not like a flat test card.
Fl_RGB_Image* makePhotograph() {
  Fl_RGB_Image* picture = newPicture(photoWidth, photoHeight, 3);
  unsigned char* out = mutablePixelsOf(picture);
  uint32_t seed = 1;
  for (unsigned y = 0; y < photoHeight; ++y)
    for (unsigned x = 0; x < photoWidth; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned base = c == 0 ? x * 200 / photoWidth : c == 1 ? y * 180 / photoHeight : 120;
        out[(size_t(y) * photoWidth + x) * 3 + c] = static_cast<unsigned char>(base + (seed >> 28));
      }
  return picture;
}

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Bytes bmpHeader(unsigned bits, unsigned compression, unsigned colours) {
  Bytes out{'B', 'M'};
  put32(out, 0);
  put32(out, 0);
  put32(out, 54 + colours * 4);
  for (uint32_t v :
       {40u, photoWidth, photoHeight, 1u | bits << 16, compression, 0u, 0u, 0u, colours, 0u})
    put32(out, v);
  for (unsigned i = 0; i < colours; ++i) put32(out, i * 0x010101u);
  return out;
}

Bytes bmp24(const Fl_RGB_Image* picture) {
  Bytes out = bmpHeader(24, 0, 0);
  for (unsigned y = photoHeight; y-- > 0;) {
    const unsigned char* row = pixelsOf(picture) + size_t(y) * photoWidth * 3;
    for (unsigned x = 0; x < photoWidth; ++x)
      out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return out;
}

// Runs of 16 pixels of one grey, an end of line per row: a typical run-length bitmap.
Bytes bmpRle8(const Fl_RGB_Image* picture) {
  Bytes out = bmpHeader(8, 1, 256);
  for (unsigned y = photoHeight; y-- > 0;) {
    for (unsigned x = 0; x < photoWidth; x += 16)
      out.insert(out.end(), {16, pixelsOf(picture)[(size_t(y) * photoWidth + x) * 3]});
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

Bytes jpegOf(const Fl_RGB_Image* picture) {
  return testfiles::encodeJpeg(testfiles::cameraLayout(photoWidth, photoHeight),
                               Bytes(pixelsOf(picture), pixelsOf(picture) + pixelBytesOf(picture)));
}

const std::string pngPath = "/tmp/brivane-codecs-bench.png";

Bytes dngOf(const Fl_RGB_Image* picture) {
  return testfiles::dngBytes(testfiles::linearOf(pixelsOf(picture), pixelBytesOf(picture)),
                             photoWidth, photoHeight, testfiles::DngLayout{});
}

Bytes pngOf(const Fl_RGB_Image* picture) {
  writePng(picture, pngPath.c_str(), nullptr);
  std::ifstream in(pngPath, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), {});
  std::remove(pngPath.c_str());
  return file;
}

const Fl_RGB_Image* photograph() {
  static PictureGuard picture(makePhotograph());
  return picture.get();
}

// Each file is made once, on first use, from the one photograph.
const Bytes& fileOf(Bytes (*make)(const Fl_RGB_Image*)) {
  static std::map<Bytes (*)(const Fl_RGB_Image*), Bytes> files;
  auto found = files.find(make);
  if (found == files.end()) found = files.emplace(make, make(photograph())).first;
  return found->second;
}

void BM_Decode(benchmark::State& state, int type, Bytes (*make)(const Fl_RGB_Image*)) {
  const Bytes& file = fileOf(make);
  for (auto _ : state) {
    Fl_RGB_Image* picture = decodePicture(type, file.data(), file.size());
    benchmark::DoNotOptimize(picture);
    releaseImage(picture);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * photoWidth * photoHeight * 3);
}

void BM_WritePng(benchmark::State& state) {
  unsigned reports = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        writePng(photograph(), pngPath.c_str(), [&](const char*) { ++reports; }));
  std::remove(pngPath.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * photoWidth * photoHeight * 3);
  state.counters["reports"] = benchmark::Counter(reports, benchmark::Counter::kAvgIterations);
}

// The photograph of the widget tests scaled to 6000 × 4000 and log-mapped with the defaults:
// the result a user saves after working on a 24-megapixel picture.
const Fl_RGB_Image* mappedPhotograph() {
  static PictureGuard mapped([] {
    const PictureFile file = readPictureFile(BRIVANE_TEST_DATA "/widgets/aitzgorri.jpg");
    PictureGuard decoded(decodePicture(file.type, file.bytes.get(), file.length));
    PictureGuard scaled(rescale(decoded.get(), 6000, 4000, filterBilinear));
    float params[4];
    operatorDefaults(modeLogMapping, params);
    return applyOperator(modeLogMapping, scaled.get(), params);
  }());
  return mapped.get();
}

// libpng alone at level 7 with its own filter choice, one row after the other: the
// reference for the file size and the speed.
bool writeSerialPng(const Fl_RGB_Image* picture, FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, file);
    png_set_compression_level(png, 7);
    png_set_IHDR(png, info, picture->w(), picture->h(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture->h(); ++y)
      png_write_row(png, pixelsOf(picture) + size_t(y) * picture->w() * 3);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

bool writeSerialPngFile(const Fl_RGB_Image* picture, const char* path) {
  FILE* file = std::fopen(path, "wb");
  const bool ok = file && writeSerialPng(picture, file);
  if (file) std::fclose(file);
  return ok;
}

long fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return long(in.tellg());
}

// The size of libpng's file of the mapped picture, written once, for the size ratio.
long libpngSize() {
  static const long size = [] {
    const std::string path = "/tmp/brivane-codecs-bench-libpng.png";
    const long bytes = writeSerialPngFile(mappedPhotograph(), path.c_str()) ? fileSize(path) : -1;
    std::remove(path.c_str());
    return bytes;
  }();
  return size;
}

void BM_WriteMappedPng(benchmark::State& state, bool serial) {
  const Fl_RGB_Image* picture = mappedPhotograph();
  const long reference = serial ? 0 : libpngSize();
  for (auto _ : state) {
    benchmark::DoNotOptimize(serial ? writeSerialPngFile(picture, pngPath.c_str())
                                    : writePng(picture, pngPath.c_str(), nullptr));
  }
  const long bytes = fileSize(pngPath);
  state.counters["bytes"] = double(bytes);
  if (!serial) state.counters["vsLibpng"] = double(bytes) / double(reference);
  std::remove(pngPath.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * picture->w() * picture->h() * 3);
}

void BM_WriteMappedJpeg(benchmark::State& state) {
  const std::string path = "/tmp/brivane-codecs-bench.jpg";
  const Fl_RGB_Image* picture = mappedPhotograph();
  for (auto _ : state) {
    if (!writeJpeg(picture, path.c_str(), defaultJpegQuality, nullptr)) {
      state.SkipWithError("writeJpeg failed");
      break;
    }
  }
  state.counters["bytes"] = double(fileSize(path));
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * picture->w() * picture->h() * 3);
}

// The mapped picture as P6, for the peers' writers.
bool writeMappedPpm(const char* path) {
  const Fl_RGB_Image* picture = mappedPhotograph();
  if (picture->d() != 3) return false;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture->w() << ' ' << picture->h() << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixelsOf(picture)),
            std::streamsize(pixelBytesOf(picture)));
  return bool(out.flush());
}

// The photograph as a TIFF of 8 or 16 bits a sample (its bytes × 257 and a little noise
// below them) or 32-bit floats, Deflate in strips of 16 rows, or as a 16-bit PNG.
std::vector<uint16_t> wordsOf(const Fl_RGB_Image* picture) {
  std::vector<uint16_t> words(pixelBytesOf(picture));
  const unsigned char* bytes = pixelsOf(picture);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(bytes[i] * 257 + i % 251);
  return words;
}

widefixtures::TiffLayout tiffLayout(const Fl_RGB_Image* picture, int bits) {
  widefixtures::TiffLayout l;
  l.width = unsigned(picture->w());
  l.height = unsigned(picture->h());
  l.bits = bits;
  l.rowsPerStrip = 16;
  l.compression = COMPRESSION_ADOBE_DEFLATE;
  return l;
}

Bytes tiff8(const Fl_RGB_Image* picture) {
  return widefixtures::tiffFile(tiffLayout(picture, 8), pixelsOf(picture));
}

Bytes tiff16(const Fl_RGB_Image* picture) {
  return widefixtures::tiffFile(tiffLayout(picture, 16), wordsOf(picture).data());
}

Bytes tiffFloat(const Fl_RGB_Image* picture) {
  std::vector<float> floats;
  for (uint16_t v : wordsOf(picture)) floats.push_back(float(v) / 16384.0f);
  return widefixtures::tiffFile(tiffLayout(picture, 32), floats.data());
}

Bytes png16(const Fl_RGB_Image* picture) {
  return widefixtures::png16(unsigned(picture->w()), unsigned(picture->h()), 3, wordsOf(picture));
}

// Decoded with the samples taken, as the window and the tool take them.
void BM_DecodeWide(benchmark::State& state, Bytes (*make)(const Fl_RGB_Image*)) {
  const Bytes& file = fileOf(make);
  const int type = pictureTypeOf(file.data(), file.size());
  for (auto _ : state) {
    FloatImagePtr wide;
    Fl_RGB_Image* picture =
        decodePicture(type, file.data(), file.size(), UINT64_MAX, nullptr, &wide);
    benchmark::DoNotOptimize(picture);
    releaseImage(picture);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * photoWidth * photoHeight * 3);
}

BENCHMARK_CAPTURE(BM_DecodeWide, tiff8, tiff8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeWide, tiff16, tiff16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeWide, tiffFloat, tiffFloat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeWide, png16, png16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, bmp24, pictureBmp, bmp24)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, bmpRle8, pictureBmp, bmpRle8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, jpeg, pictureJpeg, jpegOf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, png, picturePng, pngOf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, raw, pictureRaw, dngOf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteMappedPng, striped, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteMappedPng, libpngSerial, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WriteMappedJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  runIsolatedChildIfAsked(argc, argv);
  const char flag[] = "--write-mapped-ppm=";
  if (argc == 2 && std::strncmp(argv[1], flag, sizeof flag - 1) == 0) {
    const char* path = argv[1] + sizeof flag - 1;
    if (writeMappedPpm(path)) return 0;
    std::fprintf(stderr, "codecs_bench: cannot write %s\n", path);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
