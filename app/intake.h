// Helpers of the picture intake: dropped text into paths (plain paths or file:// URIs, one
// per line), and the viewer's fit.
#pragma once

#include <FL/Fl_RGB_Image.H>

#include <string>
#include <vector>

// The pieces of text between separators, in order; empty pieces stay, nothing is trimmed.
std::vector<std::string> splitText(const char* text, char separator);

// One dropped line as a path: a trailing carriage return goes; a file:// URI (with an
// empty or "localhost" host) is percent-decoded to its path; anything else stays as it is.
std::string pathOfDropLine(const std::string& line);

// The viewer's fit for a picture: 1 (fit the height) when it is taller than wide, else 0.
int fitModeFor(const Fl_RGB_Image* picture);
