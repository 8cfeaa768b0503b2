// Radiance RGBE pictures (.hdr) from memory: the header, the resolution line and the
// scanlines, run-length encoded or flat, as linear light.
#pragma once

#include "codecs/wide_samples.h"

#include <cstddef>
#include <cstdint>

struct DecodeReport;  // codecs/decode_report.h

// Whether the bytes begin as a Radiance file does: "#?RADIANCE" or "#?RGBE".
bool looksLikeRadiance(const unsigned char* bytes, size_t length);

// The Radiance picture in buffer[0 … length − 1] into wide as linear RGB floats (RGBE's
// primaries taken as sRGB's; a header's EXPOSURE lines divided out, as they multiplied the
// values), its resolution line's layout in wide.orientation. False, with nothing in wide,
// for a header that cannot be read, a FORMAT other than 32-bit_rle_rgbe, or a picture of
// more than maxPixels pixels (refused from the resolution line, before anything of its size
// is allocated). Scanlines that end early or hold a run that does not fit mark the report
// damaged: the ones before stay, the rest is black; when not even the first one decodes,
// false. The report is filled in, not reset.
bool decodeRadiance(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                    DecodeReport& report, WideSamples& wide);
