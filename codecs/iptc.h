// IPTC records (captions, keywords) in the carriers files hold them: Photoshop's resource
// blocks, as JPEG's APP13 segments hold them, and the "Raw profile type iptc" text of PNG.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The IPTC-IIM records of resource 0x0404 among the Photoshop resource blocks
// blocks[0 … length − 1] ("8BIM" blocks, as they follow "Photoshop 3.0\0"); empty when there
// is none, or when a block before it runs past the end.
std::vector<unsigned char> iptcOfResources(const unsigned char* blocks, size_t length);

// The records as one resource block 0x0404, unnamed, padded to an even length.
std::vector<unsigned char> resourcesOfIptc(const std::vector<unsigned char>& iptc);

// The records in the text of a PNG chunk "Raw profile type iptc" (a line feed, the profile's
// name, its length in bytes and its bytes as hexadecimal digits, lines apart), holding either
// resource blocks or the records themselves; empty when the text is not of that form.
std::vector<unsigned char> iptcOfRawProfile(const unsigned char* text, size_t length);

// The text of that chunk for the records, as exiftool writes it: resource blocks, 36 bytes
// to a line.
std::string rawProfileOfIptc(const std::vector<unsigned char>& iptc);
