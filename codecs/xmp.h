// XMP packets as outputs carry them: the properties that describe the pixels set to match
// what the output's pixels are.
#pragma once

#include <cstddef>
#include <vector>

// The packet's first tiff:Orientation when it is 1 … 8, else 1: exiftool and ImageMagick
// read it when the EXIF data has no orientation.
int xmpOrientation(const unsigned char* packet, size_t length);

// A copy of the XMP packet packet[0 … length − 1] with every tiff:Orientation set to 1 (the
// output stands as the picture was shown) and, when toSrgb (the colours were converted from
// another space), every exif:ColorSpace set to 1; attribute and element forms alike, under
// whatever prefixes the packet binds to those namespaces. Empty for an empty packet.
std::vector<unsigned char> xmpForOutput(const unsigned char* packet, size_t length, bool toSrgb);
