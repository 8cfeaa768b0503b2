// libFuzzer target for the EXIF reader: any bytes as a TIFF structure go to exifOrientation
// and exifForOutput (after a colour conversion or not, by the length), and a block made for
// an output must read back as standing upright and be its own output. The same bytes go to
// the camera-raw test of TIFF structures, which reads SubIFDs too.
#include "codecs/exif.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static volatile bool sensorData;
  sensorData = tiffHoldsSensorData(data, size);
  const int orientation = exifOrientation(data, size);
  if (orientation < 1 || orientation > 8) std::abort();
  const bool toSrgb = size % 2 == 1;
  const std::vector<unsigned char> out = exifForOutput(data, size, toSrgb);
  if (out.empty()) return 0;
  if (out.size() > size) std::abort();
  // A copy of exactly its length, so that AddressSanitizer sees any read past its end.
  const std::unique_ptr<unsigned char[]> exact(new unsigned char[out.size()]);
  std::copy(out.begin(), out.end(), exact.get());
  if (exifOrientation(exact.get(), out.size()) != 1) std::abort();
  if (exifForOutput(exact.get(), out.size(), toSrgb) != out) std::abort();
  return 0;
}
