// The PNG writer: libpng streams the picture row by row into the stream the safe file
// writing hands it, which replaces the target only once it is complete.
#include "codecs/png_writer.h"

#include "platform/safe_write.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

// About 50 reports per file, from 0.00 % with the first row; 100 % is never reported.
void reportProgress(const SaveProgress& progress, int row, int height) {
  if (!progress) return;
  char text[64];
  std::snprintf(text, sizeof text, "Saving in progress ... ( %.2f %% )",
                static_cast<float>(row) / static_cast<float>(height) * 100.0f);
  progress(text);
}

// The only frame libpng jumps out of on an error; it holds no object with a destructor.
bool writeRows(png_structp png, png_infop info, FILE* file, const Fl_RGB_Image* picture,
               const SaveProgress& progress) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_compression_level(png, 7);
  const int width = picture->w();
  const int height = picture->h();
  const int depth = picture->d();
  png_set_IHDR(png, info, width, height, 8, depth == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t rowBytes = size_t(width) * depth;
  const int step = height / 50 > 1 ? height / 50 : 1;
  for (int row = 0; row < height; ++row) {
    png_write_row(png, picture->array + row * rowBytes);
    if (row % step == 0) reportProgress(progress, row, height);
  }
  png_write_end(png, nullptr);
  return true;
}

bool writeFile(FILE* file, const Fl_RGB_Image* picture, const SaveProgress& progress) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  const bool written = info && writeRows(png, info, file, picture, progress);
  png_destroy_write_struct(&png, &info);
  return written;
}

}  // namespace

bool writePng(const Fl_RGB_Image* picture, const char* path, const SaveProgress& progress) {
  if (!picture || !path || !*path || !picture->array) return false;
  if (picture->w() <= 0 || picture->h() <= 0 || (picture->d() != 3 && picture->d() != 4))
    return false;
  return writeFileSafely(path, [&](FILE* file) { return writeFile(file, picture, progress); });
}
