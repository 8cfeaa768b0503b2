// The Reinhard 2005 operator: photoreceptor response with light adaptation between pixel
// and picture average, chromatic adaptation between channel and luminance, and a contrast.
// The plain form of this operator, the one the tests compare with, is in
// tests/tonemap/reference_operators.h.
#pragma once

#include "tonemap/float_image.h"

#include <FL/Fl_RGB_Image.H>

// A new picture (not owning its buffer; release with releaseImage) made from the source,
// which is left alone. intensity p, contrast q (≤ 0: derived from the picture's key), light
// adaptation a, chromatic adaptation k; none is clamped. Null for a null or empty source
// or one of depth other than 3 or 4.
Fl_RGB_Image* applyReinhard05(const Fl_RGB_Image* source, float intensity, float contrast,
                              float adaptation, float colourCorrection);

// The same operator on a high-range float source of 3 or 4 channels (samples maybe above 1;
// the statistics come from them): a new float image in 0 … 1. Null for a null source, other
// channel counts or a failed allocation. It works in single precision with fast logarithms
// and powers: on fromPicture's image of a picture it gives that picture's bytes within a level
// (all but about one sample in 10 000 exactly).
FloatImagePtr applyReinhard05Wide(const FloatImage* source, float intensity, float contrast,
                                  float adaptation, float colourCorrection);

// The operator on a colour image in place, with lum its one-channel luminance image of the
// same size. False (image unchanged) for a null image, a luminance image with other than
// one channel, a size mismatch or a colour image of fewer than three channels.
bool reinhardCore(FloatImage* image, const FloatImage* lum, float p, float q, float a, float k);
