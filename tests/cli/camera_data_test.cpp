// The camera's data through the real tool: every EXIF orientation stands upright, and the
// camera data, XMP and IPTC go into every output.
#include "tests/cli/cli_fixtures.h"
#include "tests/wide_files.h"

#include <string>
#include <vector>

namespace {

using namespace clifixtures;

#ifndef _WIN32
// A 16 × 8 JPEG whose quarters are red, green (top), blue and yellow (bottom), with each
// EXIF orientation: the result stands as the camera meant, its top-left quarter that one.
TEST_F(Cli, EachExifOrientationStandsUpright) {
  if (!installed("exiftool") || !installed("convert")) GTEST_SKIP() << "no exiftool or ImageMagick";
  {
    PictureGuard quarters(newPicture(16, 8, 3));
    unsigned char* p = mutablePixelsOf(quarters.get());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const int quarter = (y >= 4) * 2 + (x >= 8);
        const unsigned char colours[4][3] = {
            {230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {230, 230, 20}};
        std::memcpy(p + (y * 16 + x) * 3, colours[quarter], 3);
      }
    ASSERT_TRUE(writePng(quarters.get(), path("quarters.png").c_str(), nullptr));
  }
  ASSERT_EQ(shell("convert " + quoted(path("quarters.png")) + " -quality 98 " +
                  quoted(path("quarters.jpg")))
                .status,
            0);
  const char* const names[4] = {"red", "green", "blue", "yellow"};
  const struct {
    int orientation;
    const char* topLeft;
    int width;
  } cases[] = {{1, "red", 16}, {2, "green", 16}, {3, "yellow", 16}, {4, "blue", 16},
               {5, "red", 8},  {6, "blue", 8},   {7, "yellow", 8},  {8, "green", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    fs::copy_file(path("quarters.jpg"), path("turned.jpg"), fs::copy_options::overwrite_existing);
    ASSERT_EQ(shell("exiftool -q -n -Orientation=" + std::to_string(c.orientation) +
                    " -overwrite_original " + quoted(path("turned.jpg")))
                  .status,
              0);
    ASSERT_EQ(runTool({"-q", path("turned.jpg"), "-o", path("out.png")}).status, 0);
    PictureGuard result(load(path("out.png")));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(result.get()->w(), c.width);
    const unsigned char* corner = pixelsOf(result.get()) + (result.get()->w() + 1) * 3;  // (1, 1)
    const int r = corner[0], g = corner[1], b = corner[2];
    const int kind = b > r && b > g ? 2 : (r > 2 * g ? 0 : (g > 2 * r ? 1 : 3));
    EXPECT_STREQ(names[kind], c.topLeft) << r << " " << g << " " << b;
  }
}

TEST_F(Cli, TheCameraDataGoesIntoEveryOutputUpright) {
  if (!installed("exiftool")) GTEST_SKIP() << "no exiftool";
  fs::copy_file(path("in.jpg"), path("camera.jpg"));
  ASSERT_EQ(
      shell(
          "exiftool -q -n -Make=Brivane -Model='Test Camera' '-DateTimeOriginal=2024:01:02 03:04:05' "
          "-Orientation=6 -overwrite_original " +
          quoted(path("camera.jpg")))
          .status,
      0);
  for (const char* output : {"out.png", "out.jpg", "out.tif"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(runTool({"-q", path("camera.jpg"), "-o", path(output)}).status, 0);
    const Outcome tags = shell("exiftool -s3 -n -Make -Model -DateTimeOriginal -Orientation " +
                               quoted(path(output)));
    EXPECT_EQ(tags.out, "Brivane\nTest Camera\n2024:01:02 03:04:05\n1\n");
    if (pictureTypeOfName(output) == pictureTiff) {
      EXPECT_EQ(testfiles::readTiff(path(output)).width, 30u);
      continue;
    }
    PictureGuard result(load(path(output)));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(result.get()->w(), 30);  // 40 × 30 turned upright
  }
}

// XMP and IPTC as exiftool writes them into a JPEG and a PNG come out of every format, and
// say what the output's pixels are.
TEST_F(Cli, XmpAndIptcGoIntoEveryOutput) {
  if (!installed("exiftool")) GTEST_SKIP() << "no exiftool";
  fs::copy_file(path("in.jpg"), path("tagged.jpg"));
  fs::copy_file(path("in.png"), path("tagged.png"));
  for (const char* input : {"tagged.jpg", "tagged.png"}) {
    ASSERT_EQ(shell("exiftool -q -n -XMP:Rating=3 -XMP:Subject=pier -XMP:Subject=gulls "
                    "-XMP-tiff:Orientation=1 -IPTC:Keywords=pier -IPTC:Keywords=gulls "
                    "'-IPTC:Caption-Abstract=Gulls on the pier' -overwrite_original " +
                    quoted(path(input)))
                  .status,
              0);
    for (const char* output : {"tagged_out.png", "tagged_out.jpg", "tagged_out.tif"}) {
      SCOPED_TRACE(std::string(input) + " to " + output);
      ASSERT_EQ(runTool({"-q", path(input), "-o", path(output)}).status, 0);
      const Outcome tags = shell(
          "exiftool -s3 -n -XMP:Rating -XMP:Subject -IPTC:Keywords -IPTC:Caption-Abstract "
          "-XMP-tiff:Orientation " +
          quoted(path(output)));
      EXPECT_EQ(tags.out, "3\npier, gulls\npier, gulls\nGulls on the pier\n1\n");
    }
  }
}
#endif

}  // namespace
