// The state kept across runs: geometry and operator stored on close and restored, stored
// geometry checked against the screens and the smallest size, and no operator as -1.
#include "tests/app/window_fixtures.h"

#include <string>
#include <vector>

namespace {

using namespace windowfixtures;

TEST_F(WindowTest, ClosingStoresTheStateAndTheNextRunRestoresIt) {
  {
    WMain& m = openWindow();
    chooseOperator(m, 2);
    m.window->resize(100, 80, 900, 500);
    settle();
    closeWindow();
  }
  expectStoredState({100, 80, 900, 500}, 2);

  WMain& again = openWindow();
  expectGeometry(again.window, {100, 80, 900, 500}, "reopened window");
  EXPECT_EQ(again.modeChoice->value(), 2);
  expectFields(again, operatorCases[2]);
}

TEST_F(WindowTest, StoredGeometryIsCheckedAgainstScreensAndTheSmallestSize) {
  const struct {
    Geometry stored;
    int screen;
    Geometry opened;
  } cases[] = {
      {{300, 200, 800, 500}, 0, {300, 200, 800, 500}},
      {{300, 200, 600, 300}, 0, {300, 200, 790, 440}},  // below the smallest size
      {{300, 200, 900, 300}, 0, {300, 200, 900, 440}},  // only the height too small
      {{300, 200, 800, 500}, 1, {20, 20, 800, 500}},    // the only screen is number 0
      {{300, 200, 800, 500}, 7, {20, 20, 800, 500}},
      // Within the work area, which is the whole 1280 x 1024 screen here; as it shows a
      // window the toolkit keeps 1 pixel for a border and 20 for a title bar on the screen,
      // where the window leaves room for them.
      {{300, 200, 2147483647, 2147483647}, 0, {0, 0, 1280, 1024}},
      {{300, 200, 2147483647, 600}, 7, {0, 20, 1280, 600}},
      {{2147483647, 2147483647, 800, 500}, 0, {479, 523, 800, 500}},
      {{-2147483647 - 1, -5000, 800, 500}, 0, {1, 20, 800, 500}},
      {{1000, 900, 800, 500}, 0, {479, 523, 800, 500}},
      {{300, 200, -2147483647 - 1, 1500}, 0, {300, 0, 790, 1024}},
  };
  int areaX = -1, areaY = -1, areaW = -1, areaH = -1;
  Fl::screen_work_area(areaX, areaY, areaW, areaH, 0);
  ASSERT_EQ((std::vector<int>{areaX, areaY, areaW, areaH}), (std::vector<int>{0, 0, 1280, 1024}));
  for (const auto& c : cases) {
    storeGeometry(c.stored.x, c.stored.y, c.stored.w, c.stored.h, c.screen);
    WMain& m = openWindow();
    expectGeometry(m.window, c.opened, ("screen " + std::to_string(c.screen)).c_str());
    closeWindow();
  }
}

TEST_F(WindowTest, StoredModeSelectsTheOperator) {
  const struct {
    int stored;
    int selected;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 0}, {3, 0}, {-2, 0}, {-1, -1}};
  for (const auto& c : cases) {
    storeMode(c.stored);
    WMain& m = openWindow();
    EXPECT_EQ(m.modeChoice->value(), c.selected) << "stored " << c.stored;
    closeWindow();
  }
}

TEST_F(WindowTest, NoSelectionIsStoredAsMinusOne) {
  storeMode(-1);
  {
    WMain& m = openWindow();
    // The fields keep their initial text when no operator is selected.
    EXPECT_EQ(fieldText(m.paramInputs[0]), "0.0");
    closeWindow();
  }
  ConfigLoader config;
  config.loadConfig();
  EXPECT_EQ(config.getLastMode(), -1);
}

}  // namespace
