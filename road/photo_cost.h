// The memory figure of a photo: what a picture takes while it is worked on, from the
// operators' own figures and what its holder keeps beside them, for the window and the
// command-line tool alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a picture takes while it is processed: per pixel, as an 8-bit photo (perPixel) or as
// one of more than 8 bits a sample (widePerPixel), and beside that the operators' fixed part.
struct PictureCost {
  uint64_t perPixel;
  uint64_t widePerPixel;
  uint64_t fixed;
  // decoding: what the decoder holds a pixel beside (decoderBytesPerPixel).
  uint64_t of(uint64_t width, uint64_t height, bool wide = false, uint64_t decoding = 0) const {
    return width * height * ((wide ? widePerPixel : perPixel) + decoding) + fixed;
  }
  // The most pixels a picture may have to fit the budget.
  uint64_t pixelsWithin(uint64_t budget, bool wide = false, uint64_t decoding = 0) const {
    return budget > fixed ? (budget - fixed) / ((wide ? widePerPixel : perPixel) + decoding) : 0;
  }
  // The same two for the photo in a file's first bytes (at least), which tell whether its
  // samples may be wide and what its decoder holds.
  uint64_t ofPhoto(uint64_t width, uint64_t height, const unsigned char* bytes,
                   size_t length) const;
  uint64_t pixelsWithin(uint64_t budget, const unsigned char* bytes, size_t length) const;
};

// What a holder keeps of a picture beside the operator's work, per pixel.
struct PictureHolding {
  // The 8-bit pictures of the photo's size it holds at once, four bytes a pixel each (the
  // operator's result is in its own figure).
  uint64_t pictures;
  // What a photo of more than 8 bits a sample keeps of its result beside the float work.
  uint64_t wideResult;
  // Whether such a photo is counted on top of the whole 8-bit need, the 8-bit operator's
  // work included, rather than on top of the pictures alone.
  bool wideOnTopOfEightBit;
};

// An operator that may run on the picture, with the parameters it would run with.
struct OperatorRun {
  int mode;
  float params[4];
};

// The cost for the holder when any of the runs may be made on the picture: the widest of
// their per-pixel figures and the largest of their fixed parts. A photo of more than 8 bits
// a sample adds its float samples (four bytes a channel, four channels counted), the float
// operator's work and the holding's wideResult.
PictureCost pictureCost(const PictureHolding& holding, const std::vector<OperatorRun>& runs);
