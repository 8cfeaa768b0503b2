// The picture on the system clipboard in the bitmap form other programs paste: on X11
// the toolkit's copy surface offers it as image/bmp (24 bits per pixel, no alpha).
#pragma once

#include <FL/Fl_RGB_Image.H>

// Draws the picture at its full size into the clipboard's bitmap; true when the data
// was placed. The clipboard lives in this program: its event loop serves the readers.
bool pictureToClipboard(const Fl_RGB_Image* picture);
