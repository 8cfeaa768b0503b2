// Colour profiles on Windows: the cross-build has no Little CMS, so the Windows build takes
// every picture as sRGB and leaves its colours as they are.
#include "codecs/colour_profile.h"

bool convertToSrgb(Fl_RGB_Image*, const unsigned char*, size_t) { return false; }
