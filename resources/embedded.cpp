// Finds an embedded picture by name; the table itself is generated at build time from
// the PNG files of this folder.
#include "resources/embedded.h"

#include <strings.h>

extern const EmbeddedResource embeddedResources[];
extern const size_t embeddedResourceCount;

const EmbeddedResource* findEmbeddedResource(const char* name) {
  if (!name) return nullptr;
  for (size_t i = 0; i < embeddedResourceCount; ++i) {
    if (strcasecmp(embeddedResources[i].name, name) == 0) return &embeddedResources[i];
  }
  return nullptr;
}
