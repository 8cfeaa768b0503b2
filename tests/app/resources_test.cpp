// The pictures embedded in the program: found by name in any case, nothing for unknown
// names, and button pictures of white lines on a transparent ground.
#include "platform/resources.h"
#include "resources/embedded.h"

#include <gtest/gtest.h>

namespace {

TEST(Resources, PicturesAreFoundByNameInAnyCase) {
  const struct {
    const char* name;
    int size;
  } pictures[] = {
      {"simg_eyefilter", 30}, {"simg_load", 30},  {"simg_rot_l45d", 30},
      {"simg_rot_r45d", 30},  {"simg_apply", 30}, {"simg_copy2clipboard", 30},
      {"simg_save", 30},      {"brivane-16", 16}, {"brivane-24", 24},
      {"brivane-32", 32},     {"brivane-48", 48}, {"brivane-64", 64},
      {"brivane-256", 256},   {"SIMG_LOAD", 30},  {"Simg_Load", 30},
      {"BRIVANE-64", 64},
  };
  for (const auto& p : pictures) {
    Fl_PNG_Image* picture = loadResourcePng(p.name);
    ASSERT_NE(picture, nullptr) << p.name;
    EXPECT_EQ(picture->w(), p.size) << p.name;
    EXPECT_EQ(picture->h(), p.size) << p.name;
    EXPECT_EQ(picture->d(), 4) << p.name;
    delete picture;
  }
  EXPECT_EQ(findEmbeddedResource("simg_load"), findEmbeddedResource("SIMG_LOAD"));
  EXPECT_STREQ(findEmbeddedResource("simg_load")->name, "SIMG_LOAD");
}

TEST(Resources, UnknownNamesGiveNothing) {
  for (const char* name :
       {"simg_none", "", "simg_load.png", "simg_loa", "simg_loadd", " simg_load"}) {
    EXPECT_EQ(loadResourcePng(name), nullptr) << name;
    EXPECT_EQ(findEmbeddedResource(name), nullptr) << name;
  }
  EXPECT_EQ(loadResourcePng(nullptr), nullptr);
  EXPECT_EQ(findEmbeddedResource(nullptr), nullptr);
}

TEST(Resources, ButtonPicturesAreWhiteLinesOnATransparentGround) {
  for (const char* name : {"simg_eyefilter", "simg_load", "simg_rot_l45d", "simg_rot_r45d",
                           "simg_apply", "simg_copy2clipboard", "simg_save"}) {
    Fl_PNG_Image* picture = loadResourcePng(name);
    ASSERT_NE(picture, nullptr) << name;
    const unsigned char* p =
        static_cast<const unsigned char*>(static_cast<const void*>(picture->data()[0]));
    int clear = 0, solid = 0;
    for (int i = 0; i < 30 * 30; ++i, p += 4) {
      if (p[3] > 0) {
        EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << name << " pixel " << i;
      }
      clear += p[3] == 0;
      solid += p[3] == 255;
    }
    // Lines, not areas: most of the ground is clear, and the lines are really drawn.
    EXPECT_GT(clear, 30 * 30 / 2) << name;
    EXPECT_GT(solid, 30) << name;
    delete picture;
  }
}

}  // namespace
