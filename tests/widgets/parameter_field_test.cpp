// The parameter field of the top bar: its reports of steps (Up, Down, the wheel, Shift) and
// edits, the error colour, and the value shown to fit and read back.
#include "tests/widgets/widgets_fixtures.h"
#include "widgets/parameter_field.h"

#include <FL/Fl.H>

#include <functional>
#include <vector>

namespace {

using namespace widgetsfixtures;

TEST(ParameterField, ReportsItsStepsAndEveryEditAndMarksItselfInvalid) {
  ProbeWindow window(200, 60);
  Fl_ParameterField* field = new Fl_ParameterField(10, 10, 80, 25);
  Fl_ParameterField* other = new Fl_ParameterField(100, 10, 80, 25);
  field->color(0x33333300);
  field->value("1.00");
  window.open();
  std::vector<int> reports;
  field->reportTo([](Fl_ParameterField*, int steps,
                     void* data) { static_cast<std::vector<int>*>(data)->push_back(steps); },
                  &reports);
  char text[2] = {};
  auto key = [&](int keysym, int state) {
    text[0] = keysym < 128 ? static_cast<char>(keysym) : 0;
    Fl::focus(field);
    Fl::e_keysym = keysym;
    Fl::e_state = state;
    Fl::e_text = text;
    Fl::e_length = text[0] ? 1 : 0;
    Fl::handle(FL_KEYBOARD, &window);
  };
  auto wheel = [&](Fl_Widget* over, int dy, int state) {
    Fl::e_x = over->x() + 5;
    Fl::e_y = over->y() + 5;
    Fl::e_state = state;
    Fl::handle(FL_MOVE, &window);
    Fl::e_dx = 0;
    Fl::e_dy = dy;
    Fl::handle(FL_MOUSEWHEEL, &window);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<int> reported;
  };
  const Case cases[] = {
      {"Up", [&] { key(FL_Up, 0); }, {1}},
      {"Down", [&] { key(FL_Down, 0); }, {-1}},
      {"Shift+Up", [&] { key(FL_Up, FL_SHIFT); }, {10}},
      {"Shift+Down", [&] { key(FL_Down, FL_SHIFT); }, {-10}},
      {"Ctrl+Up", [&] { key(FL_Up, FL_CTRL); }, {}},
      {"wheel away", [&] { wheel(field, -1, 0); }, {1}},
      {"wheel near, Shift", [&] { wheel(field, 2, FL_SHIFT); }, {-10}},
      {"wheel over the other field", [&] { wheel(other, -1, 0); }, {}},
      {"a digit",
       [&] {
         field->position(field->size());
         key('5', 0);
       },
       {0}},
      {"a letter the field refuses", [&] { key('x', 0); }, {}},
  };
  for (const Case& c : cases) {
    reports.clear();
    c.act();
    EXPECT_EQ(reports, c.reported) << c.what;
  }
  EXPECT_STREQ(field->value(), "1.005") << "steps are the listener's to make";
  field->deactivate();
  reports.clear();
  key(FL_Up, 0);
  wheel(field, -1, 0);
  EXPECT_TRUE(reports.empty()) << "an inactive field steps nothing";

  field->markInvalid(true);
  EXPECT_EQ(field->color(), fieldErrorColour);
  field->markInvalid(true);
  field->markInvalid(false);
  EXPECT_EQ(field->color(), 0x33333300u);
  field->showValue(2.5f);
  EXPECT_STREQ(field->value(), "2.50");
  field->showValue(1e30f);
  EXPECT_STREQ(field->value(), "1e+30") << "two decimals would not fit";
}

}  // namespace
