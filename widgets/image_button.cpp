// The image button: its three looks made from one picture, the picture drawn centred
// and clipped, and the events that switch between the looks.
#include "widgets/image_button.h"

#include "imaging/image.h"
#include "imaging/pixelops.h"

#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

namespace {

constexpr double darker = -30.0;

}  // namespace

Fl_Image_Button::Fl_Image_Button(int x, int y, int w, int h, const char* label)
    : Fl_Button(x, y, w, h, label) {
  clear_visible_focus();
  box(FL_NO_BOX);
  align(FL_ALIGN_IMAGE_BACKDROP);
}

Fl_Image_Button::~Fl_Image_Button() {
  releaseImage(normal_);
  releaseImage(pressed_);
  releaseImage(inactive_);
}

void Fl_Image_Button::setImage(Fl_Image* picture) {
  releaseImage(normal_);
  releaseImage(pressed_);
  releaseImage(inactive_);
  current_ = nullptr;
  // Bitmaps and pixmaps are Fl_Images too; their bytes are not packed RGB rows.
  Fl_RGB_Image* rgb = dynamic_cast<Fl_RGB_Image*>(picture);
  if (pixelBytesOf(rgb) == 0) return;
  normal_ = static_cast<Fl_RGB_Image*>(rgb->copy(rgb->w(), rgb->h()));
  pressed_ = brightness(normal_, darker);
  inactive_ = brightness(pressed_, darker);
  current_ = normal_;
}

Fl_RGB_Image* Fl_Image_Button::lookFor(int event) const {
  switch (event) {
    case FL_PUSH:
      return pressed_;
    case FL_RELEASE:
    case FL_ACTIVATE:
      return normal_;
    case FL_DEACTIVATE:
      return inactive_;
    default:
      return nullptr;
  }
}

// The button has no box to paint over its last look, which would show through the
// transparent parts of the new one: the window repaints the area, all that lies under the
// button first. Damage of the button's own would repaint the button alone.
void Fl_Image_Button::repaintArea() {
  if (Fl_Window* below = window()) below->damage(FL_DAMAGE_ALL, x(), y(), w(), h());
}

int Fl_Image_Button::handle(int event) {
  Fl_RGB_Image* look = lookFor(event);
  if (look) {
    current_ = look;
    repaintArea();
  }
  const int used = Fl_Button::handle(event);
  // The toolkit button's own repaint requests (a change of its value, activation).
  if (damage()) repaintArea();
  return used;
}

void Fl_Image_Button::draw() {
  fl_push_clip(x(), y(), w(), h());
  if (current_) current_->draw(x() + (w() - current_->w()) / 2, y() + (h() - current_->h()) / 2);
  fl_pop_clip();
}
