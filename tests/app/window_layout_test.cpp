// The window's layout: the first start at the defaults, where each widget sits with its
// labels, tooltips and look, what widening moves, the smallest size and the icon.
#include "tests/app/window_fixtures.h"
#include "platform/resources.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace windowfixtures;

TEST_F(WindowTest, FirstRunOpensAtItsDefaults) {
  WMain& m = openWindow();
  expectGeometry(m.window, {20, 20, 790, 440}, "window");
  EXPECT_STREQ(m.window->label(), defaultTitle.c_str());
  EXPECT_EQ(m.window->label(), m.title) << "the label points at the title buffer";
  EXPECT_EQ(m.modeChoice->value(), 0);
  EXPECT_STREQ(m.modeChoice->text(), "log mapping");
  expectTexts(m, {"1.00", "0.00", "", ""});
  EXPECT_TRUE(m.paramInputs[0]->active());
  EXPECT_TRUE(m.paramInputs[1]->active());
  EXPECT_FALSE(m.paramInputs[2]->active());
  EXPECT_FALSE(m.paramInputs[3]->active());
  EXPECT_FALSE(m.saving);
  EXPECT_EQ(m.sourcePicture, nullptr);
  EXPECT_EQ(m.resultPicture, nullptr);
  for (JobRecord* job : m.jobs) EXPECT_EQ(job, nullptr);
  EXPECT_STREQ(m.window->xclass(), "vantorelle");
}

TEST_F(WindowTest, OnlyTheLoadButtonShowsBeforeThePicture) {
  WMain& m = openWindow();
  EXPECT_TRUE(m.loadButton->visible());
  for (Fl_Widget* hidden :
       {m.rotateLeftButton, m.rotateRightButton, m.applyButton, m.copyButton, m.saveButton})
    EXPECT_FALSE(hidden->visible()) << hidden->tooltip();
  for (Fl_Widget* shown :
       {static_cast<Fl_Widget*>(m.modeChoice), static_cast<Fl_Widget*>(m.resetButton),
        static_cast<Fl_Widget*>(m.topBar), static_cast<Fl_Widget*>(m.viewer)})
    EXPECT_TRUE(shown->visible_r());
  for (Fl_Float_Input* input : m.paramInputs) EXPECT_TRUE(input->visible_r());
  EXPECT_FALSE(m.clientGroup->visible());
}

TEST_F(WindowTest, WidgetsSitWhereTheLayoutPutsThem) {
  WMain& m = openWindow();
  struct Placement {
    const Fl_Widget* widget;
    Geometry geometry;
    const char* name;
  };
  const Placement placements[] = {
      {m.viewer, {0, 0, 790, 440}, "viewer"},
      {m.topBar, {0, 0, 790, 50}, "top bar"},
      {m.backdropBox, {0, 0, 790, 50}, "backdrop box"},
      {m.paramGroup, {0, 0, 530, 50}, "parameter group"},
      {m.modeChoice, {50, 12, 120, 25}, "operator choice"},
      {m.paramInputs[0], {210, 12, 50, 25}, "P.1"},
      {m.paramInputs[1], {290, 12, 50, 25}, "P.2"},
      {m.paramInputs[2], {370, 12, 50, 25}, "P.3"},
      {m.paramInputs[3], {450, 12, 50, 25}, "P.4"},
      {m.resetButton, {505, 12, 20, 25}, "reset"},
      {m.separatorGroup, {530, 0, 10, 50}, "separator"},
      {m.buttonGroup, {540, 0, 250, 50}, "button group"},
      {m.loadButton, {540, 10, 30, 30}, "load"},
      {m.rotateLeftButton, {575, 10, 30, 30}, "rotate left"},
      {m.rotateRightButton, {610, 10, 30, 30}, "rotate right"},
      {m.applyButton, {645, 10, 30, 30}, "apply"},
      {m.copyButton, {680, 10, 30, 30}, "copy"},
      {m.saveButton, {715, 10, 30, 30}, "save"},
      {m.clientGroup, {0, 50, 790, 390}, "client group"},
      {m.popupMenu, {0, 0, 790, 440}, "popup menu"},
  };
  for (const Placement& p : placements) expectGeometry(p.widget, p.geometry, p.name);

  // Drawing order: viewer, top bar, client group, and the menu on top of everything.
  ASSERT_EQ(m.window->children(), 4);
  EXPECT_EQ(m.window->child(0), m.viewer);
  EXPECT_EQ(m.window->child(1), m.topBar);
  EXPECT_EQ(m.window->child(2), m.clientGroup);
  EXPECT_EQ(m.window->child(3), m.popupMenu);
  EXPECT_EQ(m.topBar->child(0), m.backdropBox);
  EXPECT_EQ(m.window->resizable(), m.clientGroup);
  EXPECT_EQ(m.topBar->resizable(), m.separatorGroup);
}

TEST_F(WindowTest, WidgetsCarryTheirLabelsTooltipsAndLook) {
  WMain& m = openWindow();
  EXPECT_EQ(m.window->color(), 0x33333300u);
  EXPECT_EQ(m.window->labelcolor(), 0xFFFFFF00u);
  EXPECT_EQ(m.window->labelfont(), FL_FREE_FONT);
  EXPECT_EQ(m.window->labelsize(), 12);

  EXPECT_STREQ(m.modeChoice->tooltip(), "HDR types");
  ASSERT_EQ(m.modeChoice->size(), 4);  // three entries and the terminator
  EXPECT_STREQ(m.modeChoice->menu()[0].label(), "log mapping");
  EXPECT_STREQ(m.modeChoice->menu()[1].label(), "Reinhard '05");
  EXPECT_STREQ(m.modeChoice->menu()[2].label(), "eCLAHE");
  EXPECT_EQ(m.modeChoice->when(), FL_WHEN_CHANGED);
  EXPECT_EQ(m.modeChoice->textsize(), 14);
  EXPECT_EQ(m.modeChoice->textcolor(), 0xff663300u);
  EXPECT_EQ(m.modeChoice->box(), FL_NO_BOX);
  EXPECT_FALSE(m.modeChoice->visible_focus());
  ASSERT_NE(m.modeChoice->image(), nullptr) << "the eye-and-funnel label picture";
  EXPECT_EQ(m.modeChoice->image()->w(), 30);
  EXPECT_EQ(m.modeChoice->label(), nullptr);

  for (int i = 0; i < 4; ++i) {
    const Fl_Float_Input* input = m.paramInputs[i];
    EXPECT_EQ(std::string(input->label()), "P." + std::to_string(i + 1) + ":");
    EXPECT_EQ(input->type(), FL_FLOAT_INPUT);
    EXPECT_EQ(input->box(), FL_THIN_DOWN_BOX);
    EXPECT_EQ(input->color(), 0x33333300u);
    EXPECT_EQ(input->labelsize(), 14);
    EXPECT_EQ(input->textfont(), FL_COURIER);
    EXPECT_EQ(input->textsize(), 14);
    EXPECT_EQ(input->textcolor(), 0xff663300u);
    EXPECT_EQ(input->cursor_color(), 0xff996600u);
    EXPECT_EQ(input->selection_color(), 0xaaaaaa00u);
  }

  EXPECT_STREQ(m.resetButton->label(), "R");
  EXPECT_EQ(m.resetButton->box(), FL_THIN_UP_BOX);
  EXPECT_FALSE(m.resetButton->visible_focus());

  const struct {
    const Fl_Widget* button;
    const char* tooltip;
  } buttons[] = {
      {m.loadButton, "Load image"},
      {m.rotateLeftButton, "Rotate image to 90 degree in counterclockwise"},
      {m.rotateRightButton, "Rotate image to 90 degree in clockwise"},
      {m.applyButton, "Apply changes"},
      {m.copyButton, "Copy HDR image to clipboard"},
      {m.saveButton, "Save image to a PNG ..."},
  };
  for (const auto& b : buttons) {
    EXPECT_STREQ(b.button->tooltip(), b.tooltip);
    EXPECT_EQ(b.button->user_data(), &m);
  }
  EXPECT_EQ(m.saveButton->color(), 0xFFFFFF00u);
  EXPECT_EQ(m.saveButton->box(), FL_NO_BOX);
}

// ---- resizing ----

TEST_F(WindowTest, WideningMovesOnlyTheButtons) {
  WMain& m = openWindow();
  const Fl_Widget* left[] = {m.modeChoice,     m.paramInputs[0], m.paramInputs[1], m.paramInputs[2],
                             m.paramInputs[3], m.resetButton,    m.paramGroup};
  std::vector<Geometry> before;
  for (const Fl_Widget* w : left) before.push_back(geometryOf(w));
  Fl_Image_Button* const buttons[] = {m.loadButton,  m.rotateLeftButton, m.rotateRightButton,
                                      m.applyButton, m.copyButton,       m.saveButton};

  m.window->resize(m.window->x(), m.window->y(), 890, 440);
  settle();

  for (int i = 0; i < 6; ++i)
    expectGeometry(buttons[i], {640 + 35 * i, 10, 30, 30}, buttons[i]->tooltip());
  for (size_t i = 0; i < before.size(); ++i) {
    const Geometry g = geometryOf(left[i]);
    EXPECT_EQ(g.x, before[i].x);
    EXPECT_EQ(g.w, before[i].w);
  }
  expectGeometry(m.topBar, {0, 0, 890, 50}, "top bar");
  expectGeometry(m.separatorGroup, {530, 0, 110, 50}, "separator");
  expectGeometry(m.buttonGroup, {640, 0, 250, 50}, "button group");
  expectGeometry(m.viewer, {0, 0, 890, 440}, "viewer");

  m.window->resize(m.window->x(), m.window->y(), 1000, 700);
  settle();
  expectGeometry(m.topBar, {0, 0, 1000, 50}, "top bar after growing taller");
  expectGeometry(m.viewer, {0, 0, 1000, 700}, "viewer after growing taller");
  expectGeometry(m.popupMenu, {0, 0, 1000, 700}, "popup menu after growing taller");
  EXPECT_EQ(m.loadButton->y(), 10);
}

TEST_F(WindowTest, TheWindowManagerIsToldTheSmallestSize) {
  WMain& m = openWindow();
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(fl_display, fl_xid(m.window), &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 790);
  EXPECT_EQ(hints.min_height, 440);
  // No largest size: either none is given or it is not smaller than the screen allows.
  if (hints.flags & PMaxSize) {
    EXPECT_GE(hints.max_width, 790);
    EXPECT_GE(hints.max_height, 440);
  }
}

TEST_F(WindowTest, WindowCarriesTheProgramIcon) {
  WMain& m = openWindow();
  Atom icon = XInternAtom(fl_display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(fl_display, fl_xid(m.window), icon, 0, 1 << 20, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
  std::vector<std::pair<unsigned long, unsigned long>> sizes;
  for (unsigned long i = 0; i + 1 < count; i += 2 + values[i] * values[i + 1])
    sizes.emplace_back(values[i], values[i + 1]);
  XFree(data);
  EXPECT_EQ(sizes, (std::vector<std::pair<unsigned long, unsigned long>>{{64, 64}, {16, 16}}));
}

}  // namespace
