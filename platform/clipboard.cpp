// The clipboard picture on X11: drawn into the toolkit's copy surface, which hands the
// drawing to the clipboard as a BMP when it is deleted.
#include "platform/clipboard.h"

#include <FL/Fl_Copy_Surface.H>
#include <FL/fl_draw.H>

bool pictureToClipboard(const Fl_RGB_Image* picture) {
  if (!picture || picture->w() <= 0 || picture->h() <= 0)
    return false;
  Fl_Surface_Device* previous = Fl_Surface_Device::surface();
  Fl_Copy_Surface* surface = new Fl_Copy_Surface(picture->w(), picture->h());
  surface->set_current();
  fl_push_no_clip();
  const_cast<Fl_RGB_Image*>(picture)->draw(0, 0);
  fl_pop_clip();
  // Deleting the surface reads the drawing back and places it on the clipboard.
  delete surface;
  previous->set_current();
  return true;
}
