// The operators and their parameters as the window, the command-line tool and the settings
// know them: names, titles, counts, ranges and defaults, in one table that uses nothing else.
#pragma once

#include <limits>

// Operator indices as the operator choice lists them.
enum OperatorMode : int {
  modeLogMapping = 0,
  modeReinhard05 = 1,
  modeEclahe = 2,
};

constexpr int operatorCount = 3;

// One parameter as the command-line tool names it and the window labels it. The range is
// the advice the window's tooltip gives; the operators themselves clamp nothing.
struct OperatorParameter {
  const char* option;  // the command-line tool's long option, without its "--"
  const char* label;   // what the value means, in lower case
  float minimum;
  float maximum;  // infinity where the range is open upwards
  float defaultValue;
  bool whole;           // the operator cuts the value to a whole number
  const char* tooltip;  // the window's field tooltip, which gives the range
};

// An operator: its command-line name (-m), its title as the operator choice lists it, and
// its parameters P1 … P(count) in the order the fields show them.
struct OperatorInfo {
  const char* name;
  const char* title;
  int paramCount;
  OperatorParameter params[4];
};

namespace operatortable {
constexpr float open = std::numeric_limits<float>::infinity();
}  // namespace operatortable

// The one description of every operator, by index; the window's fields, the command-line
// tool's help and checks, and the settings' defaults read it.
inline constexpr OperatorInfo operatorTable[operatorCount] = {
    {"log",
     "log mapping",
     2,
     {{"gamma", "gamma", -10.0f, 10.0f, 1.0f, false,
       "Gamma ( -10.0 ~ 10.0 )\n  1.0 = no correction\n  2.2 = original paper"},
      {"exposure", "exposure", 0.0f, operatortable::open, 0.0f, false, "Exposure ( 0.0 ~ )"}}},
    {"reinhard",
     "Reinhard '05",
     4,
     {{"intensity", "intensity", -8.0f, 8.0f, 1.0f, false,
       "Intensity ( -8.0 ~ 8.0 )\nRecommend to do not be changed"},
      {"contrast", "contrast", 0.3f, 1.0f, 0.3f, false, "Contrast ( 0.3 ~ 1.0 )"},
      {"adaptation", "adaptation", 0.0f, 1.0f, 0.5f, false, "Adaptation ( 0.0 ~ 1.0 )"},
      {"colour-correction", "colour correction", 0.0f, operatortable::open, 0.0f, false,
       "Color Correction (0.0 ~)"}}},
    {"eclahe",
     "eCLAHE",
     3,
     {{"regions-across", "divider width", 2.0f, 16.0f, 2.0f, true, "Divider width ( 2 ~ 16 )"},
      {"regions-down", "divider height", 2.0f, 16.0f, 2.0f, true, "Divider height ( 2 ~ 16 )"},
      {"clip-limit", "clipping limit", 1.0f, 100.0f, 1.9f, false,
       "Clipping limit ( 1.0 ~ 100.0 )"}}},
};

// The operator's entry of the table; null for any other mode.
constexpr const OperatorInfo* operatorInfo(int mode) {
  return mode >= 0 && mode < operatorCount ? &operatorTable[mode] : nullptr;
}

// How many of the four parameters the operator uses (2, 4, 3); 0 for any other mode.
constexpr int operatorParamCount(int mode) {
  const OperatorInfo* info = operatorInfo(mode);
  return info ? info->paramCount : 0;
}

// Writes the operator's default parameters into values[0 … count − 1]; false (nothing
// written) for any other mode.
inline bool operatorDefaults(int mode, float values[4]) {
  const OperatorInfo* info = operatorInfo(mode);
  if (!info) return false;
  for (int i = 0; i < info->paramCount; ++i) values[i] = info->params[i].defaultValue;
  return true;
}
