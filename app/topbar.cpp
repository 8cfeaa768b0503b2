// The top bar (operator choice, parameter fields, reset, six image buttons over a
// frosted backdrop), the right-button popup menu, and the backdrop rebuilt after paints.
#include "app/WMain.h"

#include "config/config_loader.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/resources.h"
#include "tonemap/operators.h"
#include "widgets/image_button.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/fl_draw.H>

#include <cstdio>

namespace {

constexpr int barHeight = 50;
constexpr int paramWidth = 530;
constexpr int separatorWidth = 10;
constexpr int buttonsLeft = paramWidth + separatorWidth;

constexpr Fl_Color valueColour = 0xff663300;
constexpr Fl_Color cursorColour = 0xff996600;
constexpr Fl_Color selectionColour = 0xaaaaaa00;
constexpr Fl_Color separatorColour = 0x77777700;

// Backdrop: how much darker, how soft, and the light edges at the top and bottom.
constexpr double backdropBrightness = -50;
constexpr unsigned backdropBlurRadius = 8;
constexpr uint32_t edgeWhite = 0xFFFFFFFF;
constexpr uint32_t softEdgeWhite = 0xFFFFFF1F;

void copyWindowLook(Fl_Widget* widget, const Fl_Widget* window) {
  widget->color(window->color());
  widget->labelcolor(window->labelcolor());
  widget->labelfont(window->labelfont());
  widget->labelsize(window->labelsize());
}

Fl_Group* plainGroup(int x, int w) {
  Fl_Group* group = new Fl_Group(x, 0, w, barHeight);
  group->box(FL_NO_BOX);
  return group;
}

// The six image buttons share one row, 35 pixels apart, from the left of their group.
Fl_Image_Button* imageButton(int index, const char* picture, const char* tooltip, WMain* owner) {
  Fl_Image_Button* button = new Fl_Image_Button(buttonsLeft + 35 * index, 10, 30, 30);
  Fl_PNG_Image* image = loadResourcePng(picture);
  // The button keeps copies of the picture.
  button->setImage(image);
  delete image;
  button->tooltip(tooltip);
  button->callback(WMain::widgetCallback, owner);
  if (index > 0) button->hide();
  return button;
}

void buildParameterGroup(WMain& m) {
  m.paramGroup = plainGroup(0, paramWidth);

  m.modeChoice = new Fl_Choice(50, 12, 120, 25);
  m.modeChoice->box(FL_NO_BOX);
  copyWindowLook(m.modeChoice, m.window);
  m.modeChoice->textsize(m.window->labelsize() + 2);
  m.modeChoice->textcolor(valueColour);
  m.modeChoice->clear_visible_focus();
  m.modeChoice->when(FL_WHEN_CHANGED);
  m.modeChoice->image(loadResourcePng("simg_eyefilter"));
  m.modeChoice->tooltip("HDR types");
  for (const OperatorInfo& info : operatorTable) m.modeChoice->add(info.title);
  m.modeChoice->value(0);
  // The stored operator: an index outside the entries keeps the first, −1 selects none.
  const int stored = m.config ? m.config->getLastMode() : 0;
  if (stored == -1)
    m.modeChoice->value(static_cast<const Fl_Menu_Item*>(nullptr));
  else if (stored >= 0 && stored < operatorCount)
    m.modeChoice->value(stored);
  m.modeChoice->callback(WMain::widgetCallback, &m);

  for (int i = 0; i < 4; ++i) {
    Fl_ParameterField* input = new Fl_ParameterField(210 + 80 * i, 12, 50, 25);
    char label[8];
    std::snprintf(label, sizeof label, "P.%d:", i + 1);
    input->copy_label(label);
    input->box(FL_THIN_DOWN_BOX);
    copyWindowLook(input, m.window);
    input->labelsize(m.window->labelsize() + 2);
    input->textfont(FL_COURIER);
    input->textsize(14);
    input->textcolor(valueColour);
    input->cursor_color(cursorColour);
    input->selection_color(selectionColour);
    input->value("0.0");
    input->reportTo(WMain::onFieldReport, &m);
    m.paramInputs[i] = input;
  }

  m.resetButton = new Fl_Button(505, 12, 20, 25, "R");
  m.resetButton->box(FL_THIN_UP_BOX);
  copyWindowLook(m.resetButton, m.window);
  m.resetButton->clear_visible_focus();
  m.resetButton->callback(WMain::widgetCallback, &m);
  m.paramGroup->end();
}

void buildButtonGroup(WMain& m) {
  m.buttonGroup = plainGroup(buttonsLeft, m.window->w() - buttonsLeft);
  m.loadButton = imageButton(0, "simg_load", "Load image", &m);
  m.rotateLeftButton =
      imageButton(1, "simg_rot_l45d", "Rotate image to 90 degree in counterclockwise", &m);
  m.rotateRightButton =
      imageButton(2, "simg_rot_r45d", "Rotate image to 90 degree in clockwise", &m);
  m.applyButton = imageButton(3, "simg_apply", "Apply changes", &m);
  m.copyButton = imageButton(4, "simg_copy2clipboard", "Copy HDR image to clipboard", &m);
  m.saveButton = imageButton(5, "simg_save", "Save image to a PNG ...", &m);
  m.saveButton->box(FL_NO_BOX);
  copyWindowLook(m.saveButton, m.window);
  m.saveButton->color(0xFFFFFF00);
  m.saveButton->clear_visible_focus();
  m.buttonGroup->end();
}

}  // namespace

void WMain::buildTopBar() {
  topBar = plainGroup(0, window->w());
  backdropBox = new Fl_Box(0, 0, window->w(), barHeight);
  backdropBox->box(FL_NO_BOX);
  buildParameterGroup(*this);

  separatorGroup = plainGroup(paramWidth, separatorWidth);
  Fl_Box* line = new Fl_Box(paramWidth, 0, separatorWidth, barHeight, "@2line");
  line->box(FL_NO_BOX);
  line->labelcolor(separatorColour);
  separatorGroup->end();

  buildButtonGroup(*this);
  topBar->end();
  // Only the separator stretches: the fields stay left, the buttons follow the right edge.
  topBar->resizable(separatorGroup);
}

void WMain::buildPopupMenu() {
  window->begin();
  popupMenu = new Fl_Menu_Button(0, 0, window->w(), window->h());
  popupMenu->type(Fl_Menu_Button::POPUP3);
  // A right-button press would otherwise hand the menu the keyboard focus, and a focused
  // menu button opens itself on Space instead of letting its shortcut toggle the top bar.
  popupMenu->clear_visible_focus();
  popupMenu->color(window->color());
  popupMenu->selection_color(window->color());
  popupMenu->labelfont(window->labelfont());
  popupMenu->textfont(window->labelfont());
  popupMenu->labelsize(window->labelsize());
  popupMenu->textsize(window->labelsize());
  popupMenu->labelcolor(window->labelcolor());
  popupMenu->textcolor(window->labelcolor());
  // A leading underscore draws a divider below the entry; "&&" shows one ampersand.
  popupMenu->add("_Copy to clipboard\t", FL_CTRL + 'c', widgetCallback, this);
  popupMenu->add("Rotate Left       \t", FL_CTRL + FL_Left, widgetCallback, this);
  popupMenu->add("_Rotate Right     \t", FL_CTRL + FL_Right, widgetCallback, this);
  popupMenu->add("_Show&&Hide top menu\t", ' ', widgetCallback, this);
  popupMenu->add("Load image ...\t", FL_CTRL + 'o', widgetCallback, this);
  popupMenu->add("_Save image ...\t", FL_CTRL + 's', widgetCallback, this);
  popupMenu->add("Undo\t", FL_CTRL + 'z', widgetCallback, this);
  popupMenu->add("_Redo\t", FL_CTRL + FL_SHIFT + 'z', widgetCallback, this);
  popupMenu->add("Live preview", 0, widgetCallback, this,
                 FL_MENU_TOGGLE | (livePreview ? FL_MENU_VALUE : 0));
  window->end();
}

void WMain::repaintWindow(void* data) { static_cast<WMain*>(data)->window->redraw(); }

void WMain::onDrawn() {
  // A paint clipped to part of the bar (a tooltip gone, a button's look changed) leaves the
  // last frame's bar outside the clip: read back, it would show up in the backdrop. The
  // backdrop stays as it is and a whole paint follows, which rebuilds it.
  const int w = backdropBox->w();
  const int h = backdropBox->h();
  int clipX = 0, clipY = 0, clipW = 0, clipH = 0;
  if (fl_clip_box(backdropBox->x(), backdropBox->y(), w, h, clipX, clipY, clipW, clipH)) {
    if (!Fl::has_timeout(repaintWindow, this)) Fl::add_timeout(0.0, repaintWindow, this);
    return;
  }
  backdropBox->hide();
  releaseImage(backdropPicture);
  // The window's drawing surface holds the viewer's fresh paint under the bar right now.
  PictureGuard picture(newPicture(w, h, 3));
  if (!picture.get() ||
      !fl_read_image(mutablePixelsOf(picture.get()), backdropBox->x(), backdropBox->y(), w, h, 0)) {
    topBar->redraw();
    return;
  }
  brightnessInPlace(picture.get(), backdropBrightness);
  drawLine(picture.get(), 0, 0, w, 0, edgeWhite);
  drawLine(picture.get(), 0, 2, w, 2, edgeWhite);
  drawLine(picture.get(), 0, h - 1, w, h - 1, edgeWhite);
  blurInPlace(picture.get(), backdropBlurRadius);
  drawLine(picture.get(), 0, h - 1, w, h - 1, softEdgeWhite);
  backdropPicture = picture.release();
  backdropBox->image(backdropPicture);
  backdropBox->show();
  topBar->redraw();
}
