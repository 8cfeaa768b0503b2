// libFuzzer target for the BMP decoder: any bytes go to decodeBmp, and every picture it
// gives back must be well formed, readable to its last byte and released cleanly.
#include "codecs/bmp.h"
#include "imaging/image.h"
#include "tests/fuzz/picture_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzzsupport::asksForHugePicture(data, size)) return 0;
  Fl_RGB_Image* picture = decodeBmp(data, size);
  if (!picture) return 0;
  fuzzsupport::checkPicture(picture);
  releaseImage(picture);
  return 0;
}
