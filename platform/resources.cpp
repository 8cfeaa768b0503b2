// Decodes the embedded PNG resources into toolkit pictures; the stand-in for the
// executable's raw-data resources on this platform.
#include "platform/resources.h"

#include "resources/embedded.h"

Fl_PNG_Image* loadResourcePng(const char* name) {
  const EmbeddedResource* resource = findEmbeddedResource(name);
  if (!resource || resource->size == 0) return nullptr;
  // The bytes stay where they are: they live in the executable for the whole run.
  Fl_PNG_Image* picture =
      new Fl_PNG_Image(resource->name, resource->data, static_cast<int>(resource->size));
  if (picture->w() > 0 && picture->h() > 0) return picture;
  delete picture;
  return nullptr;
}
