// A file's type from its first bytes alone, whatever its name says, and paths that hold no
// picture.
#include "tests/codecs/codecs_fixtures.h"

namespace {

using namespace codecsfixtures;

using Sniffing = TempFolder;

TEST_F(Sniffing, TypeComesFromTheFirstBytesAlone) {
  const Bytes png = encodePng(PNG_FORMAT_RGB, 2, 2, Bytes(12, 9));
  const struct {
    const char* name;
    Bytes bytes;
    int type;
  } cases[] = {
      {"photo.jpg", png, picturePng},
      {"b.png", png, picturePng},
      {"a.txt", withSignature({'h', 'e', 'l', 'l', 'o'}, 100), pictureUnknown},
      {"first-byte.png", withSignature({'x', 'P', 'N', 'G'}, 33), picturePng},
      {"32-bytes.png", Bytes(png.begin(), png.begin() + 32), pictureUnknown},
      {"32-bytes.jpg", withSignature({0xFF, 0xD8, 0xFF}, 32), pictureUnknown},
      {"33-bytes.jpg", withSignature({0xFF, 0xD8, 0xFF}, 33), pictureJpeg},
      {"two-byte-jpeg.jpg", withSignature({0xFF, 0xD8, 0x00}, 100), pictureUnknown},
      {"bitmap.dat", withSignature({'B', 'M'}, 40), pictureBmp},
      {"empty.png", {}, pictureUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.bytes);
    unsigned char* buffer = nullptr;
    size_t length = 7;
    EXPECT_EQ(sniffImageFile(file.c_str(), buffer, length), c.type);
    const std::unique_ptr<unsigned char[]> owned(buffer);
    EXPECT_EQ(pictureTypeOf(c.bytes.data(), c.bytes.size()), c.type);  // the same bytes in memory
    if (c.type == pictureUnknown) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(length, 7u);
    } else {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(Bytes(buffer, buffer + length), c.bytes);
    }
  }
}

TEST_F(Sniffing, MissingNullAndFolderPathsAreNoPicture) {
  unsigned char* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(sniffImageFile(nullptr, buffer, length), pictureUnknown);
  EXPECT_EQ(sniffImageFile(path("missing.png").c_str(), buffer, length), pictureUnknown);
  EXPECT_EQ(sniffImageFile(dir.u8string().c_str(), buffer, length), pictureUnknown);
  EXPECT_EQ(buffer, nullptr);
}

// The window loads the first of several dropped files that gives a picture.
TEST_F(Sniffing, TextBesidePngYieldsThePng) {
  const std::string paths[] = {
      write("a.txt", withSignature({'t', 'e', 'x', 't'}, 64)),
      write("b.png", encodePng(PNG_FORMAT_RGB, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}))};
  Fl_RGB_Image* picture = nullptr;
  for (const std::string& p : paths) {
    const PictureFile file = readPictureFile(p.c_str());
    if (file.status != readOk) continue;
    picture = decodePicture(file.type, file.bytes.get(), file.length);
    if (picture) break;
  }
  const Decoded d = summary(picture);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
