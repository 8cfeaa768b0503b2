// The operator the process job and the live preview's full-size stage run, behind one small
// seam so window tests can hold a job inside it; the real one is applyOperator. Float samples
// always go to applyOperatorWide.
#pragma once

#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <functional>

using OperatorFunction =
    std::function<Fl_RGB_Image*(int mode, const Fl_RGB_Image* source, const float* params)>;

// Replaces the operator (tests), before any job runs; an empty function brings back applyOperator.
void setOperatorFunction(OperatorFunction function);

// The one call of the operator on the full-size source, for apply and the live preview alike:
// the replacement when one is set, else applyOperator.
Fl_RGB_Image* runOperator(int mode, const Fl_RGB_Image* source, const float* params);

// The operator on the photo as the window holds it, for apply and the live preview's exact
// stage alike: on its float samples when it has them (the result's go to resultSamples), else
// on its 8-bit picture through runOperator.
Fl_RGB_Image* runOperatorOnPhoto(int mode, const Fl_RGB_Image* source, const FloatImage* samples,
                                 const float* params, FloatImagePtr& resultSamples);
