// A parameter's text as a number, read one way for the window's fields and brivane-cli's
// values; the two differ only in what becomes of text that gives no usable number.
#pragma once

#include <string>

// brivane-cli's: true with the number when the whole text is one that a float holds (not a
// non-number, not infinite, not beyond the float range, which the operators would meet as
// infinity); false for any other text, which it refuses.
bool parameterOrRefuse(const std::string& text, double& value);

// The window's: the number the text begins with (0 where it begins with none, as atof reads
// it) narrowed to a float, or the fallback (the operator's default) when a float does not hold
// it: the operators would turn such a value into a picture of one colour.
float parameterOrDefault(const char* text, float fallback);
