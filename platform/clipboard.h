// The picture on the system clipboard in the forms other programs paste: on X11 the
// CLIPBOARD selection offers it as image/png and image/bmp (24 bits per pixel, no alpha);
// on Windows it is a device-independent bitmap (CF_DIB) drawn from a screen bitmap.
#pragma once

#include <FL/Fl_RGB_Image.H>

// Places the picture at its full size on the clipboard; true when this program owns
// the clipboard with it. On X11 the data lives in this program: its event loop serves the
// readers, pictures of any size included, until another program takes the clipboard; on
// Windows the system holds a copy.
// The PNG form (RGB, or RGBA for a picture with alpha) is encoded when first asked for.
bool pictureToClipboard(const Fl_RGB_Image* picture);

// For the program's end: while this program owns the clipboard and a clipboard manager
// runs, asks the manager to keep the picture (PNG and BMP) and serves its requests until
// it answers, or until it has been silent for about three seconds. Returns at once when
// there is nothing to hand over or nobody to take it. Events of other windows wait.
void handClipboardToManager();
