// The program's pictures from the resources embedded in the executable, decoded by the
// toolkit's PNG reader.
#pragma once

#include <FL/Fl_PNG_Image.H>

// A new picture of the embedded PNG of that name (compared without regard to case), or
// null for an unknown name or data that does not decode to pixels. The caller owns it.
Fl_PNG_Image* loadResourcePng(const char* name);
