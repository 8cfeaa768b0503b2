// What both picture writers say when a file is not written: the pictures they refuse, and
// the safe file writing's reason or else their own.
#pragma once

#include "imaging/float_image.h"

#include <FL/Fl_RGB_Image.H>

#include <cstdio>
#include <functional>
#include <string>

// Receives the open stream and writes the whole file; false with its reason on a failure.
using ExplainedContent = std::function<bool(std::FILE* file, std::string& reason)>;

// Why the picture cannot go to the path in either format, or empty when it can.
std::string refusedPicture(const Fl_RGB_Image* picture, const char* path);

// The same for a float image written at 16 bits a sample.
std::string refusedImage(const FloatImage* image, const char* path);

// strerror's words for the error; an Input/output error's when there is none to tell.
std::string systemReason(int error);

// writeFileSafely with the content; on false, reason (when given) gets the content's own
// reason when the content failed, else the safe writing's.
bool writeExplained(const char* path, const ExplainedContent& content, std::string* reason);
