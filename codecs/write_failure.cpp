// The reasons the picture writers give, in one form for both.
#include "codecs/write_failure.h"

#include "platform/safe_write.h"

#include <cerrno>
#include <cstring>

std::string refusedPicture(const Fl_RGB_Image* picture, const char* path) {
  if (!path || !*path) return "no file name";
  if (!picture || !picture->array || picture->w() <= 0 || picture->h() <= 0)
    return "no picture to write";
  if (picture->d() != 3 && picture->d() != 4) return "only RGB and RGBA pictures are written";
  return std::string();
}

std::string refusedImage(const FloatImage* image, const char* path) {
  if (!path || !*path) return "no file name";
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0)
    return "no picture to write";
  if (image->channels != 3 && image->channels != 4) return "only RGB and RGBA pictures are written";
  return std::string();
}

std::string systemReason(int error) { return std::strerror(error ? error : EIO); }

bool writeExplained(const char* path, const ExplainedContent& content, std::string* reason) {
  std::string own;
  bool contentFailed = false;
  std::string system;
  const bool written = writeFileSafely(
      path,
      [&](std::FILE* file) {
        contentFailed = !content(file, own);
        return !contentFailed;
      },
      system);
  if (!reason) return written;
  // The content's reason first: its writes may run on other threads, whose errno the safe
  // writing never sees.
  if (written)
    reason->clear();
  else if (contentFailed && !own.empty())
    *reason = own;
  else
    *reason = system.empty() ? systemReason(0) : system;
  return written;
}
