// The viewer's clipping warning: a copy of a shown picture with its clipped pixels
// recoloured, painted instead of the picture while the warning is on.
#pragma once

#include <FL/Fl_RGB_Image.H>

// A new picture of the same size where every pixel with a colour channel at 255 is red and
// every pixel with all of them at 0 is blue; the others and any alpha are copied. A grey
// picture gives a colour one (with its alpha), as red and blue need three channels. Null
// for a picture without pixels or when the copy cannot be made.
Fl_RGB_Image* clippingWarning(const Fl_RGB_Image* picture);
