// Memory admission of a dropped picture: its pixels, the operators' fixed part and, for a
// high-range photo, its float samples, against the budget.
#include "tests/app/road_fixtures.h"
#include "codecs/png_writer.h"
#include "tests/codecs_test_files.h"
#include "tests/wide_files.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace roadfixtures;

// A picture is admitted when its pixels at the window's figure and what the operators hold
// whatever its size (the colour table, eCLAHE's mappings for the stored regions) fit the
// budget together; only its header is read to tell.
TEST_F(RoadTest, DropsWithinTheMemoryBudgetCountTheOperatorsFixedPart) {
  openWindow();
  for (const auto& side : {100u, 300u}) {
    PictureGuard picture(patternPicture(side, side));
    const std::string name = "square" + std::to_string(side) + ".png";
    ASSERT_TRUE(writePng(picture.get(), path(name).c_str(), nullptr));
  }
  const float tooManyRegions[4] = {256.0f, 256.0f, 1.9f, 0.0f};
  const float fewRegions[4] = {2.0f, 2.0f, 1.9f, 0.0f};
  const struct {
    const char* budgetMb;
    const float* eclahe;
    const char* file;
    bool admitted;
  } cases[] = {
      // 100 × 100 pixels take well under 1 MiB: with the 3 MiB table they fit 4 MiB.
      {"4", fewRegions, "square100.png", true},
      // 300 × 300 take some 3.3 MB, within 4 MiB by the pixels alone, not with the table.
      {"4", fewRegions, "square300.png", false},
      {"8", fewRegions, "square300.png", true},
      // 256 × 256 regions map in 192 MiB whatever the picture.
      {"100", tooManyRegions, "square100.png", false},
      {"200", tooManyRegions, "square100.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " in " << c.budgetMb << " MB");
    testfiles::setBudgetVariable(c.budgetMb);
    w->config->setModeParams(modeEclahe, c.eclahe);
    w->fileName.clear();
    drop(path(c.file));
    EXPECT_EQ(w->fileName, c.admitted ? c.file : "");
  }
  testfiles::setBudgetVariable(nullptr);
}

// A photo of more than 8 bits a sample is counted with its float samples, its float work
// and its float result: a budget that takes an 8-bit PNG of its size refuses it, and one of
// its own size takes it.
TEST_F(RoadTest, AHighRangeDropCountsItsFloatSamples) {
  openWindow();
  constexpr unsigned side = 300;
  PictureGuard picture(patternPicture(side, side));
  ASSERT_TRUE(writePng(picture.get(), path("narrow.png").c_str(), nullptr));
  ASSERT_TRUE(testfiles::writePng16Fixture(path("deep.png"), side, side, 3));
  uint64_t widest = 0, widestWide = 0, fixed = 0;
  for (int mode : {modeLogMapping, modeReinhard05, modeEclahe}) {
    float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    operatorDefaults(mode, params);
    widest = std::max(widest, operatorBytesPerPixel(mode));
    widestWide = std::max(widestWide, operatorWideBytesPerPixel(mode));
    fixed = std::max(fixed, operatorFixedBytes(mode, params));
  }
  const uint64_t pixels = uint64_t(side) * side;
  const uint64_t narrowNeed = pixels * (16 + widest) + fixed;
  const uint64_t wideNeed = pixels * (16 + widest + 16 + widestWide + 16) + fixed;
  const auto megabytes = [](uint64_t bytes) {
    return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20);
  };
  const std::string narrowBudget = megabytes(narrowNeed), wideBudget = megabytes(wideNeed);
  ASSERT_NE(narrowBudget, wideBudget);
  const struct {
    const std::string& budgetMb;
    const char* file;
    bool admitted;
  } cases[] = {
      {narrowBudget, "narrow.png", true},
      {narrowBudget, "deep.png", false},
      {wideBudget, "deep.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " in " << c.budgetMb << " MB");
    testfiles::setBudgetVariable(c.budgetMb.c_str());
    w->fileName.clear();
    drop(path(c.file));
    EXPECT_EQ(w->fileName, c.admitted ? c.file : "");
  }
  testfiles::setBudgetVariable(nullptr);
}

}  // namespace
