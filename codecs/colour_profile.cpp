// Colour conversion of embedded ICC profiles to sRGB with Little CMS 2: the profile read from
// memory, sRGB itself recognised by what it does, the rows converted on all cores.
#include "codecs/colour_profile.h"

#include "imaging/image.h"
#include "imaging/srgb_curve.h"
#include "platform/parallel.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A broken profile is ignored quietly, as a missing one would be.
void ignoreLcmsError(cmsContext, cmsUInt32Number, const char*) {}

void silenceLcms() {
  static const bool silenced = (cmsSetLogErrorHandler(ignoreLcmsError), true);
  (void)silenced;
}

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// Device links, abstract and named-colour profiles describe no colour space of a picture.
bool describesPictures(cmsHPROFILE profile) {
  const cmsProfileClassSignature deviceClass = cmsGetDeviceClass(profile);
  return deviceClass == cmsSigInputClass || deviceClass == cmsSigDisplayClass ||
         deviceClass == cmsSigOutputClass || deviceClass == cmsSigColorSpaceClass;
}

// A profile shorter than its header says was cut off on the way: what is left may still
// read, but not surely as the picture's colours were meant.
bool wholeProfile(const unsigned char* bytes, size_t length) {
  if (!bytes || length < 4 || length > UINT32_MAX) return false;
  const uint32_t declared =
      uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  return declared <= length;
}

Profile openRgbProfile(const unsigned char* bytes, size_t length) {
  if (!wholeProfile(bytes, length)) return nullptr;
  Profile profile(cmsOpenProfileFromMem(bytes, cmsUInt32Number(length)));
  if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData ||
      !describesPictures(profile.get()))
    return nullptr;
  return profile;
}

// sRGB's primaries and white with a straight line for a curve: where linear light goes.
Profile linearSrgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* straight = cmsBuildGamma(nullptr, 1.0);
  if (!straight) return nullptr;
  cmsToneCurve* curves[3] = {straight, straight, straight};
  Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(straight);
  return profile;
}

// Without the cache a transform keeps no state between calls, so all threads may share it.
Transform transformTo(cmsHPROFILE source, cmsHPROFILE target, cmsUInt32Number format, bool alpha) {
  const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (alpha ? cmsFLAGS_COPY_ALPHA : 0);
  return Transform(cmsCreateTransform(source, format, target, format, INTENT_PERCEPTUAL, flags));
}

Transform transformToSrgb(cmsHPROFILE source, int depth) {
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  return transformTo(source, srgb.get(), depth == 4 ? TYPE_RGBA_8 : TYPE_RGB_8, depth == 4);
}

// The profile is sRGB itself when its transform moves no colour of a grid by more than one
// level in any channel: each channel at 0, 4, 8 … 252 and 255 in all combinations, and every
// grey. One level spares the profiles of sRGB whose own tables round differently from Little
// CMS's sRGB (colord's moves some colours by one); the closest other spaces move more.
bool leavesColoursAlone(cmsHTRANSFORM transform, int depth) {
  std::vector<unsigned char> levels;
  for (int level = 0; level < 256; level += 4) levels.push_back(static_cast<unsigned char>(level));
  levels.push_back(255);
  std::vector<unsigned char> samples;
  auto add = [&](unsigned char r, unsigned char g, unsigned char b) {
    samples.insert(samples.end(), {r, g, b});
    if (depth == 4) samples.push_back(255);
  };
  for (unsigned char r : levels)
    for (unsigned char g : levels)
      for (unsigned char b : levels) add(r, g, b);
  for (int grey = 0; grey < 256; ++grey) add(grey, grey, grey);
  std::vector<unsigned char> mapped(samples.size());
  cmsDoTransform(transform, samples.data(), mapped.data(),
                 cmsUInt32Number(samples.size() / size_t(depth)));
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(int(mapped[i]) - int(samples[i])) > 1) return false;
  return true;
}

// The rows of count pixels each, rowBytes apart, converted in place on all cores.
void transformRows(cmsHTRANSFORM transform, unsigned char* pixels, int rows, size_t rowBytes,
                   int count) {
#pragma omp parallel for schedule(static)
  for (int y = 0; y < rows; ++y) {
    unsigned char* row = pixels + size_t(y) * rowBytes;
    cmsDoTransform(transform, row, row, cmsUInt32Number(count));
  }
}

// A source profile that describes sRGB itself leaves display-encoded samples as they are.
bool isSrgbItself(cmsHPROFILE source) {
  const Transform bytes = transformToSrgb(source, 3);
  return !bytes || leavesColoursAlone(bytes.get(), 3);
}

}  // namespace

bool convertToSrgb(Fl_RGB_Image* picture, const unsigned char* profile, size_t length) {
  if (pixelBytesOf(picture) == 0) return false;
  const int depth = picture->d();
  if (depth != 3 && depth != 4) return false;
  silenceLcms();
  const Profile source = openRgbProfile(profile, length);
  if (!source) return false;
  const Transform transform = transformToSrgb(source.get(), depth);
  if (!transform || leavesColoursAlone(transform.get(), depth)) return false;

  transformRows(transform.get(), mutablePixelsOf(picture), picture->h(),
                size_t(picture->w()) * size_t(depth), picture->w());
  picture->uncache();
  return true;
}

bool convertToSrgb(FloatImage* image, const unsigned char* profile, size_t length, bool linear) {
  if (!image || !image->pixels || (image->channels != 3 && image->channels != 4)) return false;
  silenceLcms();
  const Profile source = openRgbProfile(profile, length);
  if (!source || (!linear && isSrgbItself(source.get()))) return false;
  const Profile target = linear ? linearSrgbProfile() : Profile(cmsCreate_sRGBProfile());
  if (!target) return false;
  const bool alpha = image->channels == 4;
  const Transform transform =
      transformTo(source.get(), target.get(), alpha ? TYPE_RGBA_FLT : TYPE_RGB_FLT, alpha);
  if (!transform) return false;
  float* samples = image->pixels.get();
  transformRows(transform.get(), reinterpret_cast<unsigned char*>(samples), image->height,
                size_t(image->width) * size_t(image->channels) * sizeof(float), image->width);
  const int64_t n = int64_t(image->sampleCount());
#pragma omp parallel for schedule(static) num_threads(threadsFor(image->sampleCount() * 4))
  for (int64_t i = 0; i < n; ++i)
    if (!(samples[i] >= 0.0f)) samples[i] = 0.0f;
  return true;
}

void encodeSrgb(FloatImage* image) {
  if (!image || !image->pixels || image->channels < 3) return;
  float* samples = image->pixels.get();
  const int channels = image->channels;
  const int64_t n = int64_t(image->pixelCount());
  // pow takes far longer than a byte's move: a thread for every 1/16 of the usual work.
#pragma omp parallel for schedule(static) num_threads(threadsFor(image->sampleCount() * 64))
  for (int64_t i = 0; i < n; ++i) {
    float* pixel = samples + i * channels;
    for (int c = 0; c < 3; ++c) pixel[c] = srgbEncoded(pixel[c]);
    for (int c = 3; c < channels; ++c) pixel[c] = pixel[c] > 0.0f ? std::min(pixel[c], 1.0f) : 0.0f;
  }
}
