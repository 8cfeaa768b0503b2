// Parameter text to numbers: strtod's reading and the float range, for both programs.
#include "road/parameter_text.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

bool floatHolds(double value) { return std::fabs(value) <= FLT_MAX; }

}  // namespace

bool parameterOrRefuse(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && floatHolds(value);
}

float parameterOrDefault(const char* text, float fallback) {
  const double typed = std::strtod(text, nullptr);
  return floatHolds(typed) ? static_cast<float>(typed) : fallback;
}
