// The top bar's button: draws nothing but its picture, centred and clipped, darker
// while pressed and darker still while inactive.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_RGB_Image.H>

class Fl_Image_Button : public Fl_Button {
public:
  Fl_Image_Button(int x, int y, int w, int h, const char* label = nullptr);
  ~Fl_Image_Button() override;
  Fl_Image_Button(const Fl_Image_Button&) = delete;
  Fl_Image_Button& operator=(const Fl_Image_Button&) = delete;

  // Replaces the three looks with copies made from the picture (the caller keeps it).
  // Null, or a picture that is not an RGB picture with pixels, blanks the button.
  void setImage(Fl_Image* picture);

  void draw() override;
  int handle(int event) override;

private:
  Fl_RGB_Image* lookFor(int event) const;
  void repaintArea();

  Fl_RGB_Image* normal_ = nullptr;    // owned copy
  Fl_RGB_Image* pressed_ = nullptr;   // owned, normal at brightness −30
  Fl_RGB_Image* inactive_ = nullptr;  // owned, pressed at brightness −30
  Fl_RGB_Image* current_ = nullptr;   // one of the three, or null for a blank button
};
