// Camera raw decoding through LibRaw (the thread-safe libraw_r), run apart so that a file
// which crashes it is only a damaged file: its errors turned into a report, its 16-bit
// linear output sRGB-encoded into float samples.
#include "codecs/raw_reader.h"

#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "imaging/srgb_curve.h"
#include "platform/isolated_work.h"
#include "platform/parallel.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// LibRaw tells of data it cannot read (an early end, a broken stream) here rather than on
// the standard error stream; it goes on decoding with what it has.
void markDamaged(void* report, const char*, const int) {
  static_cast<DecodeReport*>(report)->damaged = true;
}

// No message of LibRaw's own on the standard error stream: the report carries them. (The
// flags are spelt as LibRaw 0.20 spells them.)
class Processor : public LibRaw {
public:
  Processor() : LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK) {}

  // AHD, LibRaw's demosaicking, takes cube roots from a table it fills on its first use with
  // powf, and glibc's powf and MinGW's differ in the last bit of a few entries: enough to turn
  // a handful of AHD's choices between rows and columns in a large photo, so that the two
  // systems' pixels differ. Filled here from the double-precision pow rounded once (the same
  // floats on both) as LibRaw fills it, the table is kept, since LibRaw fills it only while
  // its first entry holds its mark below −1. Opening a file resets the mark: this comes after.
  void fillCubeRoots() {
    float* table = tls->ahd_data.cbrt;
    for (int i = 0; i < 0x10000; ++i) {
      const float r = float(i / 65535.0);
      table[i] = r > 0.008856 ? float(std::pow(double(r), double(1.f / 3.0f)))
                              : 7.787f * r + 16.f / 116.0f;
    }
  }
};

bool opened(LibRaw& processor, const unsigned char* buffer, size_t length) {
  // LibRaw only reads the buffer, though its signature does not say so.
  void* bytes = const_cast<unsigned char*>(buffer);
  return processor.open_buffer(bytes, length) == LIBRAW_SUCCESS;
}

// Linear light in sRGB primaries at 16 bits, white balanced as the camera recorded it, with no
// brightening that would clip the highlights: neither the histogram's (no_auto_bright) nor
// the one that takes the brightest sample for the white level when it lies near the declared
// one (adjust_maximum_thr), which scales a dim exposure of a bright scene up. The file's
// orientation applied (user_flip −1).
void setOptions(libraw_output_params_t& params) {
  params.output_bps = 16;
  params.output_color = 1;
  params.use_camera_wb = 1;
  params.no_auto_bright = 1;
  params.adjust_maximum_thr = 0;
  params.gamm[0] = 1.0;
  params.gamm[1] = 1.0;
  params.user_flip = -1;
  params.user_qual = 3;  // AHD, LibRaw's default
}

// The EXIF orientation of LibRaw's flip, which numbers the eight turns as dcraw does.
int orientationOfFlip(int flip) {
  static const int orientations[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return orientations[flip & 7];
}

// The output's size as LibRaw will make it, before its turn (non-square pixels stretched),
// and the raw samples, margins and all, both within maxPixels.
bool admitSizes(const libraw_image_sizes_t& sizes, uint64_t maxPixels, DecodeReport& report) {
  uint64_t width = sizes.width;
  uint64_t height = sizes.height;
  if (sizes.pixel_aspect > 0 && sizes.pixel_aspect < 1)
    height = uint64_t(height / sizes.pixel_aspect + 0.5);
  if (sizes.pixel_aspect > 1) width = uint64_t(width * sizes.pixel_aspect + 0.5);
  if (!report.admit(width, height, 3, maxPixels)) return false;
  if (uint64_t(sizes.raw_width) * sizes.raw_height <= maxPixels) return true;
  report.tooLarge = true;
  return false;
}

// The developed picture's own size, which the report gives as stored, before the turn: the
// header's figures are LibRaw's estimate (a sensor laid at 45 degrees comes out otherwise).
bool admitDeveloped(uint32_t width, uint32_t height, int flip, uint64_t maxPixels,
                    DecodeReport& report) {
  const bool across = flip & 4;
  return report.admit(across ? height : width, across ? width : height, 3, maxPixels);
}

struct MemImageRelease {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using MemImagePtr = std::unique_ptr<libraw_processed_image_t, MemImageRelease>;

// The demosaicked 16-bit picture, or null with the report damaged.
MemImagePtr developed(Processor& processor, DecodeReport& report) {
  if (processor.unpack() != LIBRAW_SUCCESS) {
    report.damaged = true;
    return nullptr;
  }
  processor.fillCubeRoots();
  if (processor.dcraw_process() != LIBRAW_SUCCESS) {
    report.damaged = true;
    return nullptr;
  }
  int error = LIBRAW_SUCCESS;
  MemImagePtr image(processor.dcraw_make_mem_image(&error));
  const bool usable = image && image->type == LIBRAW_IMAGE_BITMAP && image->bits == 16 &&
                      (image->colors == 1 || image->colors == 3);
  if (usable) return image;
  report.damaged = true;
  return nullptr;
}

// What LibRaw's side hands back ahead of the developed samples (when there are any): what
// it found, for the report, and the samples' layout.
struct Development {
  uint32_t declaredWidth = 0;
  uint32_t declaredHeight = 0;
  uint8_t tooLarge = 0;
  uint8_t damaged = 0;
  uint8_t developed = 0;
  int32_t flip = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t colors = 0;
};

// All that LibRaw does for a file, on its side of the isolation: LibRaw crashes on some
// hostile files, and then only this side ends.
bool develop(const unsigned char* buffer, size_t length, uint64_t maxPixels,
             const ResultSink& sink) {
  DecodeReport report;
  Development d;
  // LibRaw's object is too large for a thread's stack.
  const auto processor = std::make_unique<Processor>();
  processor->set_dataerror_handler(markDamaged, &report);
  MemImagePtr image;
  if (!opened(*processor, buffer, length)) {
    report.damaged = true;
  } else if (admitSizes(processor->imgdata.sizes, maxPixels, report)) {
    setOptions(processor->imgdata.params);
    image = developed(*processor, report);
  }
  d.declaredWidth = report.width;
  d.declaredHeight = report.height;
  d.tooLarge = report.tooLarge;
  d.damaged = report.damaged;
  if (image) {
    d.developed = 1;
    d.flip = processor->imgdata.sizes.flip;
    d.width = image->width;
    d.height = image->height;
    d.colors = image->colors;
  }
  return sink(&d, sizeof d) && (!image || sink(image->data, image->data_size));
}

// develop as isolated work, the number its pixel limit.
const IsolatedWork rawDevelopment{
    "raw-development",
    [](uint64_t maxPixels, const unsigned char* buffer, size_t length, const ResultSink& sink) {
      return develop(buffer, length, maxPixels, sink);
    }};
const bool rawDevelopmentKnown = registerIsolatedWork(rawDevelopment);

// The sRGB encoding of every 16-bit linear sample.
std::vector<float> encodingTable() {
  std::vector<float> table(65536);
  for (size_t i = 0; i < table.size(); ++i) table[i] = srgbEncoded(float(i) / 65535.0f);
  return table;
}

// Three float channels from LibRaw's one or three 16-bit ones, as its side handed them over.
FloatImagePtr encoded(const Development& d, const unsigned char* samples) {
  FloatImagePtr image = newFloatImage(int(d.width), int(d.height), 3);
  if (!image) return nullptr;
  const std::vector<float> table = encodingTable();
  float* out = image->pixels.get();
  const int colors = d.colors;
  const int64_t pixels = static_cast<int64_t>(image->pixelCount());
#pragma omp parallel for schedule(static) num_threads(threadsFor(image->sampleCount() * 4))
  for (int64_t i = 0; i < pixels; ++i) {
    uint16_t pixel[3];
    std::memcpy(pixel, samples + i * colors * 2, size_t(colors) * 2);
    for (int c = 0; c < 3; ++c) out[i * 3 + c] = table[pixel[colors == 3 ? c : 0]];
  }
  return image;
}

// The largest result LibRaw's side may hand back: the header and 16-bit RGB samples.
uint64_t resultLimit(uint64_t maxPixels) {
  const uint64_t pixels = std::min<uint64_t>(maxPixels, maxPictureBytes);
  return sizeof(Development) + pixels * 3 * sizeof(uint16_t);
}

}  // namespace

Fl_RGB_Image* decodeRaw(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                        DecodeReport& report, FloatImagePtr* wide) {
  std::vector<unsigned char> result;
  Development d;
  if (!rawDevelopmentKnown ||
      !runIsolated(rawDevelopment.name, maxPixels, buffer, length, resultLimit(maxPixels),
                   result) ||
      result.size() < sizeof d) {
    report.damaged = true;
    return nullptr;
  }
  std::memcpy(&d, result.data(), sizeof d);
  report.width = d.declaredWidth;
  report.height = d.declaredHeight;
  report.tooLarge = report.tooLarge || d.tooLarge;
  report.damaged = report.damaged || d.damaged;
  if (!d.developed) return nullptr;
  if (!admitDeveloped(d.width, d.height, d.flip, maxPixels, report)) return nullptr;
  if ((d.colors != 1 && d.colors != 3) ||
      result.size() - sizeof d != uint64_t(d.width) * d.height * unsigned(d.colors) * 2) {
    report.damaged = true;
    return nullptr;
  }
  report.orientation = orientationOfFlip(d.flip);
  FloatImagePtr image = encoded(d, result.data() + sizeof d);
  std::vector<unsigned char>().swap(result);
  Fl_RGB_Image* picture = toPicture(image.get());
  if (picture && wide) *wide = std::move(image);
  return picture;
}
