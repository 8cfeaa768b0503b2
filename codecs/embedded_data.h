// What a picture file carries beside its pixels: as a reader finds it, and as a writer
// passes it on.
#pragma once

#include <vector>

// Each part empty when the file has none, or none that could be put together. Readers fill
// it as found (not yet checked); decodePicture keeps what outputs may carry, and writers
// write that: the profile is never written, since outputs are sRGB.
struct EmbeddedData {
  std::vector<unsigned char> exif;     // the EXIF TIFF structure
  std::vector<unsigned char> profile;  // the ICC profile, whole
  std::vector<unsigned char> xmp;      // the XMP packet, UTF-8
  std::vector<unsigned char> iptc;     // the IPTC-IIM records (Photoshop's resource 0x0404)
};
