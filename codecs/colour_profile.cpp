// Colour conversion of embedded ICC profiles to sRGB with Little CMS 2: the profile read from
// memory, sRGB itself recognised by what it does, the rows converted on all cores.
#include "codecs/colour_profile.h"

#include "imaging/image.h"

#include <lcms2.h>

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

// Without the cache a transform keeps no state between calls, so all threads may share it.
Transform transformToSrgb(cmsHPROFILE source, int depth) {
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  const cmsUInt32Number format = depth == 4 ? TYPE_RGBA_8 : TYPE_RGB_8;
  const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (depth == 4 ? cmsFLAGS_COPY_ALPHA : 0);
  return Transform(
      cmsCreateTransform(source, format, srgb.get(), format, INTENT_PERCEPTUAL, flags));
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

  const int width = picture->w();
  const int height = picture->h();
  const size_t stride = size_t(width) * size_t(depth);
  unsigned char* pixels = mutablePixelsOf(picture);
  cmsHTRANSFORM shared = transform.get();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    unsigned char* row = pixels + size_t(y) * stride;
    cmsDoTransform(shared, row, row, cmsUInt32Number(width));
  }
  picture->uncache();
  return true;
}
