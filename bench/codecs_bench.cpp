// Speed of the picture files on a 12-megapixel photograph-like picture: BMP (plain and
// run-length), JPEG and PNG decoding from memory, and writing a PNG with progress.
#include "codecs/bmp.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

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
  for (uint32_t v : {40u, photoWidth, photoHeight, 1u | bits << 16, compression, 0u, 0u, 0u, colours, 0u})
    put32(out, v);
  for (unsigned i = 0; i < colours; ++i) put32(out, i * 0x010101u);
  return out;
}

Bytes bmp24(const Fl_RGB_Image* picture) {
  Bytes out = bmpHeader(24, 0, 0);
  for (unsigned y = photoHeight; y-- > 0;) {
    const unsigned char* row = pixelsOf(picture) + size_t(y) * photoWidth * 3;
    for (unsigned x = 0; x < photoWidth; ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return out;
}

// Runs of 16 pixels of one grey, an end of line per row: a typical run-length bitmap.
Bytes bmpRle8(const Fl_RGB_Image* picture) {
  Bytes out = bmpHeader(8, 1, 256);
  for (unsigned y = photoHeight; y-- > 0;) {
    for (unsigned x = 0; x < photoWidth; x += 16) out.insert(out.end(), {16, pixelsOf(picture)[(size_t(y) * photoWidth + x) * 3]});
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

Bytes jpegOf(const Fl_RGB_Image* picture) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = photoWidth;
  info.image_height = photoHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixelsOf(picture)) + size_t(info.next_scanline) * photoWidth * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(out, out + size);
  free(out);
  return file;
}

const std::string pngPath = "/tmp/brivane-codecs-bench.png";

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

void decode(benchmark::State& state, int type, const Bytes& file) {
  for (auto _ : state) {
    Fl_RGB_Image* picture = type == pictureBmp ? decodeBmp(file.data(), file.size())
                                               : decodePicture(type, file.data(), file.size());
    benchmark::DoNotOptimize(picture);
    releaseImage(picture);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * photoWidth * photoHeight * 3);
}

void BM_DecodeBmp24(benchmark::State& state) {
  static const Bytes file = bmp24(photograph());
  decode(state, pictureBmp, file);
}

void BM_DecodeBmpRle8(benchmark::State& state) {
  static const Bytes file = bmpRle8(photograph());
  decode(state, pictureBmp, file);
}

void BM_DecodeJpeg(benchmark::State& state) {
  static const Bytes file = jpegOf(photograph());
  decode(state, pictureJpeg, file);
}

void BM_DecodePng(benchmark::State& state) {
  static const Bytes file = pngOf(photograph());
  decode(state, picturePng, file);
}

void BM_WritePng(benchmark::State& state) {
  unsigned reports = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(writePng(photograph(), pngPath.c_str(), [&](const char*) { ++reports; }));
  std::remove(pngPath.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * photoWidth * photoHeight * 3);
  state.counters["reports"] = benchmark::Counter(reports, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DecodeBmp24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeBmpRle8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
