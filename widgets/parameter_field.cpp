// The parameter field: its change reports, the Up, Down and wheel steps, the error colour
// and the value shown to fit the field's width.
#include "widgets/parameter_field.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Shift asks for ten steps at a time.
constexpr int bigStep = 10;

int stepsOf(int direction) { return Fl::event_state(FL_SHIFT) ? direction * bigStep : direction; }

// True when the text, read as apply reads a field, gives the value.
bool readsBackAs(const char* text, float value) {
  return static_cast<float>(std::atof(text)) == value;
}

}  // namespace

Fl_ParameterField::Fl_ParameterField(int x, int y, int w, int h) : Fl_Float_Input(x, y, w, h) {}

void Fl_ParameterField::markInvalid(bool invalid) {
  if (invalid == invalid_) return;
  if (invalid) validColour_ = color();
  color(invalid ? fieldErrorColour : validColour_);
  invalid_ = invalid;
  redraw();
}

// Two decimals when they fit the field and read back as the value; else (1.234, or 1e30,
// which would show 34 digits) the shortest "%g" text that does, so a field shown from a
// stored or undone state applies that very state.
void Fl_ParameterField::showValue(float number) {
  char text[64];  // room for the largest float with two decimals
  std::snprintf(text, sizeof text, "%.2f", number);
  fl_font(textfont(), textsize());
  if (!readsBackAs(text, number) || fl_width(text) + Fl::box_dw(box()) > w()) {
    char shortest[64] = "";
    for (int digits = FLT_DECIMAL_DIG; digits > 0; --digits) {
      char candidate[64];
      std::snprintf(candidate, sizeof candidate, "%.*g", digits, number);
      if (readsBackAs(candidate, number) &&
          (!*shortest || std::strlen(candidate) <= std::strlen(shortest)))
        std::snprintf(shortest, sizeof shortest, "%s", candidate);
    }
    // nan reads back as nothing: it keeps its two-decimal text.
    if (*shortest) std::snprintf(text, sizeof text, "%s", shortest);
  }
  value(text);
}

void Fl_ParameterField::report(int steps) {
  if (report_) report_(this, steps, reportData_);
}

int Fl_ParameterField::handle(int event) {
  if (event == FL_KEYBOARD && active_r()) {
    const int key = Fl::event_key();
    const bool plain = !Fl::event_state(FL_CTRL | FL_ALT | FL_META);
    if (plain && (key == FL_Up || key == FL_Down)) {
      report(stepsOf(key == FL_Up ? 1 : -1));
      return 1;
    }
  }
  if (event == FL_MOUSEWHEEL && active_r() && Fl::event_dy() != 0) {
    // Turning the wheel away from the user (negative steps) raises the value.
    report(stepsOf(Fl::event_dy() < 0 ? 1 : -1));
    return 1;
  }
  const std::string before = value();
  const int used = Fl_Float_Input::handle(event);
  if (before != value()) report(0);
  return used;
}
