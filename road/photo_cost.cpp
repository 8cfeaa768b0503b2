// The memory figure of a photo from the operators' figures and its holder's keeping.
#include "road/photo_cost.h"

#include "codecs/wide_input.h"
#include "tonemap/operators.h"

#include <algorithm>

namespace {

// A float colour image, four channels counted.
constexpr uint64_t floatPixel = 4 * sizeof(float);

}  // namespace

uint64_t PictureCost::ofPhoto(uint64_t width, uint64_t height, const unsigned char* bytes,
                              size_t length) const {
  return of(width, height, mayHoldWideSamples(bytes, length), decoderBytesPerPixel(bytes, length));
}

uint64_t PictureCost::pixelsWithin(uint64_t budget, const unsigned char* bytes,
                                   size_t length) const {
  return pixelsWithin(budget, mayHoldWideSamples(bytes, length),
                      decoderBytesPerPixel(bytes, length));
}

PictureCost pictureCost(const PictureHolding& holding, const std::vector<OperatorRun>& runs) {
  uint64_t widest = 0;
  uint64_t widestWide = 0;
  uint64_t fixed = 0;
  for (const OperatorRun& run : runs) {
    widest = std::max(widest, operatorBytesPerPixel(run.mode));
    widestWide = std::max(widestWide, operatorWideBytesPerPixel(run.mode));
    fixed = std::max(fixed, operatorFixedBytes(run.mode, run.params));
  }
  const uint64_t pictures = 4 * holding.pictures;
  const uint64_t eightBit = pictures + widest;
  const uint64_t beneathWide = holding.wideOnTopOfEightBit ? eightBit : pictures;
  return {eightBit, beneathWide + floatPixel + widestWide + holding.wideResult, fixed};
}
