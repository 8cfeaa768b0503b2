// libFuzzer target for the whole road from a file to a picture: the input is written to a
// file, sniffed and read back whole, then decoded by its type; everything is released.
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "tests/fuzz/picture_checks.h"
#include "tests/fuzz/scratch_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzzsupport::asksForHugePicture(data, size)) return 0;
  static const std::string path = fuzzsupport::scratchFolder() + "/picture";
  fuzzsupport::writeFile(path, data, size);

  unsigned char* buffer = nullptr;
  size_t length = 0;
  const int type = sniffImageFile(path.c_str(), buffer, length);
  if (type == pictureUnknown) {
    if (buffer || length) std::abort();  // a refused file hands nothing over
    return 0;
  }
  if (type != pictureJpeg && type != picturePng && type != pictureBmp) std::abort();
  if (!buffer || length != size || std::memcmp(buffer, data, size) != 0) std::abort();

  Fl_RGB_Image* picture = decodePicture(type, buffer, length);
  if (picture) fuzzsupport::checkPicture(picture);
  releaseImage(picture);
  delete[] buffer;
  return 0;
}
