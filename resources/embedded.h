// The pictures built into the program: PNG files embedded at build time, stored under
// upper-case names and found by name without regard to case.
#pragma once

#include <cstddef>

struct EmbeddedResource {
  const char* name;  // upper-case file stem, e.g. "SIMG_LOAD" or "BRIVANE-64"
  const unsigned char* data;
  size_t size;
};

// The resource of that name, compared without regard to case; null for a null or
// unknown name.
const EmbeddedResource* findEmbeddedResource(const char* name);
