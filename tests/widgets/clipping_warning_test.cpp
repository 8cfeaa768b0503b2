// The clipping warning: full channels go red, empty pixels blue, the rest and alpha stay, at
// every depth.
#include "tests/widgets/widgets_fixtures.h"
#include "widgets/clipping_warning.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace widgetsfixtures;

TEST(ClippingWarning, FullChannelsGoRedEmptyPixelsBlueAndTheRestAndAlphaStay) {
  struct Case {
    int depth;
    std::vector<unsigned char> in;   // one pixel
    std::vector<unsigned char> out;  // its warned pixel
  };
  const Case cases[] = {
      {3, {255, 10, 20}, {255, 0, 0}},
      {3, {10, 10, 255}, {255, 0, 0}},
      {3, {255, 255, 255}, {255, 0, 0}},
      {3, {0, 0, 0}, {0, 0, 255}},
      {3, {0, 0, 1}, {0, 0, 1}},
      {3, {254, 1, 128}, {254, 1, 128}},
      {4, {255, 0, 0, 77}, {255, 0, 0, 77}},
      {4, {0, 0, 0, 9}, {0, 0, 255, 9}},
      {4, {30, 40, 50, 60}, {30, 40, 50, 60}},
      // Grey pictures come out in colour, as red and blue need three channels.
      {1, {255}, {255, 0, 0}},
      {1, {0}, {0, 0, 255}},
      {1, {99}, {99, 99, 99}},
      {2, {255, 200}, {255, 0, 0, 200}},
      {2, {42, 200}, {42, 42, 42, 200}},
  };
  for (const Case& c : cases) {
    // The pixel once among neighbours that are never clipped, so a shifted write shows.
    const PictureGuard picture(newPicture(3, 1, static_cast<unsigned>(c.depth)));
    ASSERT_NE(picture.get(), nullptr);
    std::memset(mutablePixelsOf(picture.get()), 0x80, static_cast<size_t>(3 * c.depth));
    std::copy(c.in.begin(), c.in.end(), mutablePixelsOf(picture.get()) + c.depth);
    const PictureGuard warned(clippingWarning(picture.get()));
    ASSERT_NE(warned.get(), nullptr);
    const int depth = static_cast<int>(c.out.size());
    ASSERT_EQ(warned->d(), depth) << "depth " << c.depth;
    ASSERT_EQ(warned->w(), 3);
    const unsigned char* p = pixelsOf(warned.get());
    EXPECT_EQ(std::vector<unsigned char>(p + depth, p + 2 * depth), c.out)
        << "depth " << c.depth << ", first byte " << int(c.in[0]);
    EXPECT_EQ(int(p[0]), 0x80);
    EXPECT_EQ(int(p[2 * depth]), 0x80);
  }
  EXPECT_EQ(clippingWarning(nullptr), nullptr);
}

}  // namespace
