// The operator the process job runs on 8-bit photos, behind one small seam so window tests
// can hold a job inside it; the real one is applyOperator. Float samples always go to
// applyOperatorWide.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <functional>

using OperatorFunction =
    std::function<Fl_RGB_Image*(int mode, const Fl_RGB_Image* source, const float* params)>;

// Replaces the operator (tests), before any job runs; an empty function brings back applyOperator.
void setOperatorFunction(OperatorFunction function);
