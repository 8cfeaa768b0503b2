// libFuzzer target for the whole road from a file to a picture: the input is written to a
// file, read back whole by readPictureFile, then decoded by its type; everything is released.
#include "codecs/picture_file.h"
#include "tests/fuzz/picture_checks.h"
#include "tests/fuzz/scratch_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::scratchFolder() + "/picture";
  fuzzsupport::writeFile(path, data, size);

  const PictureFile file = readPictureFile(path.c_str());
  if (file.fileBytes != size) std::abort();
  if (file.status != readOk) {
    // A refused file hands nothing over, and only a short or unknown one is refused here.
    if (file.status != readNotPicture || file.bytes || file.length || file.type != pictureUnknown)
      std::abort();
    return 0;
  }
  if (file.type != pictureJpeg && file.type != picturePng && file.type != pictureBmp &&
      file.type != pictureTiff && file.type != pictureRaw)
    std::abort();
  if (!file.bytes || file.length != size || std::memcmp(file.bytes.get(), data, size) != 0)
    std::abort();

  fuzzsupport::decodeAndCheck([&](uint64_t maxPixels, DecodeReport* report) {
    return decodePicture(file.type, file.bytes.get(), file.length, maxPixels, report);
  });
  return 0;
}
