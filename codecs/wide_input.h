// Whether a picture file may decode to more than 8 bits a sample, told from its first bytes,
// so that its memory can be counted before it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

// True for a 16-bit PNG (its IHDR's bit depth) and for any TIFF, camera raw or Radiance
// file, whose samples may be wider than a byte; false for everything else, fewer bytes
// than a PNG header included.
bool mayHoldWideSamples(const unsigned char* bytes, size_t length);

// The bytes a pixel that the decoder itself holds while it works, beyond the picture and the
// samples it hands over: LibRaw's for a camera raw file, 0 for every other file.
uint64_t decoderBytesPerPixel(const unsigned char* bytes, size_t length);
