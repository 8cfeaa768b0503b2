// The three tone-mapping operators behind one entry, so the window and the command-line
// tool run an operator by its index the same way; their parameters are in operator_table.h.
#pragma once

#include "imaging/float_image.h"
#include "parameters/operator_table.h"

#include <FL/Fl_RGB_Image.H>

#include <cstdint>

// The bytes per source pixel that the operator allocates while it runs, its result picture
// included, for a source of depth 3 or 4 (rounded up, counted for depth 4); 0 for any other
// mode. The source itself is not in it, nor the fixed part below, nor per-thread scratch of
// some 40 KiB.
uint64_t operatorBytesPerPixel(int mode);

// The bytes the operator holds beside its per-pixel ones, whatever the picture's size, when
// run with the parameters: log mapping's and Reinhard '05's colour table (3 MiB, a bit for
// each of the 2^24 colours and their counts), eCLAHE's region mappings (3 KiB a region, at
// most 192 MiB). 0 for any other mode. What a picture needs is pixels × the bytes per
// pixel + this.
uint64_t operatorFixedBytes(int mode, const float params[4]);

// Runs the operator of the mode on the source with the four parameter values, as the
// apply button does: log mapping (P1, P2), Reinhard '05 (P1 … P4), eCLAHE with P1 and P2
// truncated toward zero and P3. A new picture, or null for another mode or a failure.
Fl_RGB_Image* applyOperator(int mode, const Fl_RGB_Image* source, const float params[4]);

// The bytes per source pixel that applyOperatorWide allocates while it runs, its float result
// included, for a float source of 3 or 4 channels; 0 for any other mode. As for
// operatorBytesPerPixel, the source itself is not in it; operatorFixedBytes is added to it.
uint64_t operatorWideBytesPerPixel(int mode);

// The operator of the mode on a high-range float source (samples on the byte scale, maybe
// above 1), as applyOperator on an 8-bit one: a new float image of the source's size and
// channels with samples in 0 … 1 (toPicture gives its bytes), or null for another mode or
// a failure. The source is left alone.
FloatImagePtr applyOperatorWide(int mode, const FloatImage* source, const float params[4]);
