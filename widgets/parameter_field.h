// A parameter field of the top bar: a float input that reports every change of its text,
// and steps its value on Up and Down (Shift for ten steps) or on a wheel turn over it.
#pragma once

#include <FL/Fl_Float_Input.H>

class Fl_ParameterField;

// steps is 0 when the text was edited, else the signed number of steps asked for
// (±1, ±10 with Shift); the field leaves the stepping itself to the listener.
using FieldReport = void (*)(Fl_ParameterField* field, int steps, void* data);

class Fl_ParameterField : public Fl_Float_Input {
public:
  Fl_ParameterField(int x, int y, int w, int h);

  void reportTo(FieldReport listener, void* data) {
    report_ = listener;
    reportData_ = data;
  }
  // The error colour behind the text while the value cannot be used, else the field's own.
  void markInvalid(bool invalid);
  bool markedInvalid() const { return invalid_; }
  // Shows the value with two decimals, or, when those do not fit the field (1e30 would
  // show 34 digits) or do not read back as the value (1.234), as the shortest "%g" text
  // that reads back as the same float.
  void showValue(float number);

  int handle(int event) override;

private:
  void report(int steps);

  FieldReport report_ = nullptr;
  void* reportData_ = nullptr;
  bool invalid_ = false;
  Fl_Color validColour_ = FL_BACKGROUND2_COLOR;
};

// The field's error colour: a dark red the orange text stays readable on.
constexpr Fl_Color fieldErrorColour = 0x7a1c1c00;
