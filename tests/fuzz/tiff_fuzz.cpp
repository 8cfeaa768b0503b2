// libFuzzer target for the TIFF decoder (libtiff from memory): any bytes decoded as that type with
// the float samples taken; the picture and the samples must agree, and all is released.
#include "codecs/picture_file.h"
#include "tests/fuzz/picture_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::decodeWideAndCheck(pictureTiff, data, size);
  return 0;
}
