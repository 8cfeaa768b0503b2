// The one check every decoder makes of a header's declared size before it allocates.
#include "codecs/decode_report.h"

#include "imaging/image.h"

bool DecodeReport::admit(uint64_t declaredWidth, uint64_t declaredHeight, unsigned depth,
                         uint64_t maxPixels) {
  width = declaredWidth > UINT32_MAX ? UINT32_MAX : uint32_t(declaredWidth);
  height = declaredHeight > UINT32_MAX ? UINT32_MAX : uint32_t(declaredHeight);
  if (declaredWidth == 0 || declaredHeight == 0) return false;
  // Past the first test each side is within any picture's, so the product fits 64 bits.
  tooLarge = pictureBytes(declaredWidth, declaredHeight, depth) == 0 ||
             declaredWidth * declaredHeight > maxPixels;
  return !tooLarge;
}
