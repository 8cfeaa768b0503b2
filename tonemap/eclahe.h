// The eCLAHE operator: contrast-limited adaptive histogram equalisation of the red, green
// and blue planes, with clipped region histograms and bilinear blending of their mappings.
// The plain form of this operator, the one the tests compare with, is in
// tests/tonemap/reference_operators.h.
#pragma once

#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstddef>
#include <cstdint>

// A new picture that owns its buffer, as the toolkit's copy of the source would (release it
// with releaseImage like any other), the source's alpha kept.
// regionsAcross × regionsDown contextual regions (limited to 256 each; a count of 0 leaves
// the planes as they are), clip factor 1.0 for none, ≤ 0 for the loosest limit. Null for a
// null or empty source or one of depth below 3.
Fl_RGB_Image* applyEclahe(const Fl_RGB_Image* source, int regionsAcross, int regionsDown,
                          float clip);

// The same equalisation of a high-range float source of 3 or 4 channels at full precision
// (up to 4096 bins a plane, each plane's own range; a range above 1 is mapped down so that
// its top becomes 1): a new float image in 0 … 1, the fourth channel kept (cut to 0 … 1).
// Null for a null source, other channel counts or a failed allocation. Its region mappings
// take at most eclaheMappingBytes plus a byte per pixel.
FloatImagePtr applyEclaheWide(const FloatImage* source, int regionsAcross, int regionsDown,
                              float clip);

// The bytes the region mappings of one picture take (3 KiB a region: 256 counts for each of
// three planes) for the region counts applyEclahe takes, whatever the picture's size; at
// most 192 MiB, for 256 × 256 regions.
uint64_t eclaheMappingBytes(int regionsAcross, int regionsDown);

// Equalises one width × height plane of bytes in place, whose values lie in min … max.
// False (plane unchanged) when a region count is 0 or does not divide its side, or when
// min ≥ max; true (and unchanged) for a clip limit of 1.0. bins 0 means 512.
bool claheChannel(unsigned char* plane, unsigned width, unsigned height, unsigned char min,
                  unsigned char max, int regionsAcross, int regionsDown, unsigned bins, float clip);

// The count limit of one bin for a clip factor over regions of npix pixels: factors just
// above 1 count as 1.1, factors ≤ 0 give 16384 (no effective clipping).
uint32_t clipLimit(float clip, float npix, unsigned bins);

// Cuts every bin of the histogram to the limit and spreads the excess over the bins below
// it; what cannot be placed because every bin is full is dropped.
void clipHistogram(uint32_t* histogram, unsigned bins, uint32_t limit);

// Rows firstRow … endRow − 1 of a subX × subY block whose first pixel is block, rows
// rowLength apart: every value v becomes the bilinear blend of the four neighbouring
// region mappings at table[v], weighted towards the upper-left (lu) corner at (0, 0).
// A whole block is rows 0 … subY − 1; row ranges let threads share one block.
void interpolateBlock(unsigned char* block, size_t rowLength, const uint32_t* lu,
                      const uint32_t* ru, const uint32_t* lb, const uint32_t* rb, uint32_t subX,
                      uint32_t subY, const unsigned char* table, uint32_t firstRow,
                      uint32_t endRow);
