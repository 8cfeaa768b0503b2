// The operator the process job and the live preview's full-size stage run, behind one small
// seam so window tests can hold a job inside it; the real one is applyOperator.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <functional>

using OperatorFunction =
    std::function<Fl_RGB_Image*(int mode, const Fl_RGB_Image* source, const float* params)>;

// Replaces the operator (tests), before any job runs; an empty function brings back applyOperator.
void setOperatorFunction(OperatorFunction function);

// The one call of the operator on the full-size source, for apply and the live preview alike:
// the replacement when one is set, else applyOperator.
Fl_RGB_Image* runOperator(int mode, const Fl_RGB_Image* source, const float* params);
