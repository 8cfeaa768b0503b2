// The operator choice and its fields: each operator's values, activity and tooltips, stored
// values, too wide ones in short form, and reset with an operator and without.
#include "tests/app/window_fixtures.h"

#include <FL/fl_draw.H>

namespace {

using namespace windowfixtures;

TEST_F(WindowTest, ChoosingAnOperatorFillsItsFields) {
  WMain& m = openWindow();
  // Backwards first, so every step changes from another operator.
  for (int k = 2; k >= 0; --k) {
    chooseOperator(m, operatorCases[k].mode);
    expectFields(m, operatorCases[k]);
  }
  // Changing the operator stores nothing.
  EXPECT_EQ(m.config->getLastMode(), 0);
  chooseOperator(m, 2);
  EXPECT_EQ(m.config->getLastMode(), 0);
}

TEST_F(WindowTest, ChoosingAnOperatorShowsItsStoredValues) {
  storeParams(2, {4.0f, 5.5f, 12.25f, 0.0f});
  WMain& m = openWindow();
  chooseOperator(m, 2);
  expectTexts(m, {"4.00", "5.50", "12.25", ""});
}

// Two decimals while they fit the field; a wider value shows in the fewest digits that
// read back as the stored float, never as a run of digits the field cannot show.
TEST_F(WindowTest, StoredValuesTooWideForTheFieldShowInShortForm) {
  storeParams(1, {1e30f, -2.5e12f, 123456792.0f, 0.5f});
  WMain& m = openWindow();
  chooseOperator(m, 1);
  expectTexts(m, {"1e+30", "-2.5e+12", "123456792", "0.50"});
  for (Fl_Float_Input* input : m.paramInputs) {
    fl_font(input->textfont(), input->textsize());
    EXPECT_LE(fl_width(input->value()), input->w() * 2) << input->value();
  }
}

TEST_F(WindowTest, ResetShowsAndStoresTheDefaultsAndTheMode) {
  storeParams(1, {3.0f, 0.9f, 0.1f, 2.0f});
  WMain& m = openWindow();
  chooseOperator(m, 1);
  EXPECT_EQ(fieldText(m.paramInputs[0]), "3.00");
  m.paramInputs[3]->value("7.5");

  m.resetButton->do_callback();
  expectFields(m, operatorCases[1]);
  float stored[4] = {-1, -1, -1, -1};
  m.config->getModeParams(1, stored);
  EXPECT_FLOAT_EQ(stored[0], 1.0f);
  EXPECT_FLOAT_EQ(stored[1], 0.3f);
  EXPECT_FLOAT_EQ(stored[2], 0.5f);
  EXPECT_FLOAT_EQ(stored[3], 0.0f);
  EXPECT_EQ(m.config->getLastMode(), 1) << "reset makes the operator the stored mode";
}

TEST_F(WindowTest, ResetWithoutAnOperatorDoesNothing) {
  storeMode(-1);
  WMain& m = openWindow();
  ASSERT_EQ(m.modeChoice->value(), -1);
  m.paramInputs[0]->value("9.9");
  m.resetButton->do_callback();
  EXPECT_EQ(fieldText(m.paramInputs[0]), "9.9");
  EXPECT_EQ(m.config->getLastMode(), -1);
}

}  // namespace
