// libFuzzer target for the BMP decoder: any bytes go to decodeBmp, and every picture it
// gives back must be well formed, readable to its last byte and released cleanly.
#include "codecs/bmp.h"
#include "tests/fuzz/picture_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::decodeAndCheck([&](uint64_t maxPixels, DecodeReport* report) {
    return decodeBmp(data, size, maxPixels, report);
  });
  return 0;
}
