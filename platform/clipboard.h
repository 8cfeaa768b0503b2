// The picture on the system clipboard in the bitmap form other programs paste: on X11
// the CLIPBOARD selection offers it as image/bmp (24 bits per pixel, no alpha).
#pragma once

#include <FL/Fl_RGB_Image.H>

// Places the picture at its full size on the clipboard; true when this program owns
// the clipboard with it. The data lives in this program: its event loop serves the
// readers, pictures of any size included, until another program takes the clipboard.
bool pictureToClipboard(const Fl_RGB_Image* picture);
