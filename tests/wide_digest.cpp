// Prints the size and a digest of the float samples a picture file decodes to, so that the
// cross-platform check compares the high-range data itself, before any rounding to bytes.
#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "platform/isolated_work.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  runIsolatedChildIfAsked(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: wide_digest FILE\n");
    return 2;
  }
  PictureFile file = readPictureFile(argv[1]);
  DecodeReport report;
  FloatImagePtr wide;
  PictureGuard picture(
      file.status == readOk
          ? decodePicture(file.type, file.bytes.get(), file.length, UINT64_MAX, &report, &wide)
          : nullptr);
  if (!picture || !wide) {
    std::fprintf(stderr, "wide_digest: %s gives no float samples\n", argv[1]);
    return 1;
  }
  // FNV-1a over the samples' bytes.
  uint64_t digest = 14695981039346656037u;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(wide->pixels.get());
  for (size_t i = 0; i < wide->sampleCount() * sizeof(float); ++i)
    digest = (digest ^ bytes[i]) * 1099511628211u;
  std::printf("%d x %d x %d %016llx\n", wide->width, wide->height, wide->channels,
              static_cast<unsigned long long>(digest));
  return 0;
}
