// Writes a DNG mosaicked from a picture file, for the cross-platform check of camera raw:
// make_dng IN OUT.dng [ORIENTATION]. Linux only; the Windows tool reads what it writes.
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "platform/isolated_work.h"
#include "tests/dng_fixture.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  runIsolatedChildIfAsked(argc, argv);
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_dng IN OUT.dng [ORIENTATION]\n");
    return 2;
  }
  PictureFile file = readPictureFile(argv[1]);
  PictureGuard picture(
      file.status == readOk ? decodePicture(file.type, file.bytes.get(), file.length) : nullptr);
  if (!picture || picture->d() != 3) {
    std::fprintf(stderr, "make_dng: %s is no RGB picture\n", argv[1]);
    return 1;
  }
  testfiles::DngLayout layout;
  layout.orientation = argc == 4 ? std::atoi(argv[3]) : 1;
  const std::vector<float> linear =
      testfiles::linearOf(pixelsOf(picture.get()), pixelBytesOf(picture.get()));
  if (!testfiles::writeDng(argv[2], linear, picture->w(), picture->h(), layout)) {
    std::fprintf(stderr, "make_dng: %s could not be written\n", argv[2]);
    return 1;
  }
  return 0;
}
