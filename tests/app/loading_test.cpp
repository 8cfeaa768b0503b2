// Loading a photo: drop texts read as paths, drops with a picture or none, the window's name
// and buttons, the open dialog and its folder, and the EXIF orientation a photo stands in.
#include "tests/app/road_fixtures.h"
#include "app/intake.h"
#include "platform/paths.h"

#include <FL/filename.H>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace roadfixtures;

TEST(DropText, SplitsAtEverySeparatorAndKeepsEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b", ""}},
      {"\n\n", {"", "", ""}},
      {" a \r\n b", {" a \r", " b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitText(c.text, '\n'), c.pieces) << '"' << c.text << '"';
  EXPECT_TRUE(splitText(nullptr, '\n').empty());
}

TEST(DropText, LinesBecomeLocalPaths) {
  struct Case {
    const char* line;
    const char* path;
  };
  const Case cases[] = {
      {"/tmp/my photo.png", "/tmp/my photo.png"},
      {"/tmp/b.png\r", "/tmp/b.png"},
      {"/tmp/100%20real.png", "/tmp/100%20real.png"},  // a plain path is never decoded
      {"file:///tmp/my%20photo.png", "/tmp/my photo.png"},
      {"file:///tmp/%C3%A9t%C3%A9.jpg\r", "/tmp/\xC3\xA9t\xC3\xA9.jpg"},
      {"file://localhost/tmp/a%2fb.png", "/tmp/a/b.png"},
      {"file:///tmp/50%.png", "/tmp/50%.png"},
      {"file:///tmp/x%4", "/tmp/x%4"},
      {"file:///tmp/%zz.png", "/tmp/%zz.png"},
      {"file://otherhost/tmp/b.png", ""},
      {"file:///tmp/b.png%00.txt", ""},
      {"file://", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pathOfDropLine(c.line), c.path) << c.line;
}

TEST(DropText, FolderFileNameAndStem) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* stem;
  };
  const Case cases[] = {
      {"/home/u/archive.tar.png", "/home/u", "archive.tar.png", "archive.tar"},
      {"/home/u/photo", "/home/u", "photo", "photo"},
      {"/home/u.d/photo", "/home/u.d", "photo", "photo"},
      {"/b.png", "/", "b.png", "b"},
      {"b.png", "b.png", "b.png", "b"},
      {"/home/u/.png", "/home/u", ".png", ""},
      {"/home/u/", "/home/u", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(stemOf(fileNameOf(c.path)), c.stem) << c.path;
  }
}

TEST_F(RoadTest, DropLoadsTheFirstPathThatIsAPicture) {
  openWindow();
  fs::copy_file(dir / "b.png", dir / "my photo.png");
  fs::copy_file(dir / "b.png", dir / "\xC3\xA9t\xC3\xA9.png");
  fs::copy_file(dir / "b.png", dir / "photo.jpg");  // PNG data under a JPEG name
  std::string png = readFile(dir / "b.png");
  writeFile(dir / "broken.png", png.substr(0, 60) + std::string(200, '\x55'));
  const std::string d = dir.string();
  struct Case {
    std::string text;
    const char* loaded;
    int width, height;
  };
  const Case cases[] = {
      {d + "/a.txt\n" + d + "/b.png", "b.png", 60, 40},
      {d + "/a.txt\r\n" + d + "/c.jpg\r\n", "c.jpg", 48, 64},
      {"file://" + d + "/my%20photo.png\nfile://" + d + "/c.jpg\n", "my photo.png", 60, 40},
      {"file://" + d + "/missing.png\nfile://" + d + "/%C3%A9t%C3%A9.png\n",
       "\xC3\xA9t\xC3\xA9.png", 60, 40},
      {d + "/photo.jpg", "photo.jpg", 60, 40},
      {d + "/broken.png\n" + d + "/c.jpg", "c.jpg", 48, 64},
      {d + "/c.jpg\n" + d + "/b.png", "c.jpg", 48, 64},
  };
  for (const Case& c : cases) {
    w->fileName.clear();
    drop(c.text);
    EXPECT_EQ(w->fileName, c.loaded) << c.text;
    ASSERT_NE(w->sourcePicture, nullptr) << c.text;
    EXPECT_EQ(w->sourcePicture->w(), c.width) << c.text;
    EXPECT_EQ(w->sourcePicture->h(), c.height) << c.text;
    EXPECT_EQ(w->lastDir, d) << c.text;
  }
}

TEST_F(RoadTest, DropsWithoutAPictureChangeNothing) {
  openWindow();
  std::string png = readFile(dir / "b.png");
  writeFile(dir / "broken.png", png.substr(0, 60) + std::string(200, '\x55'));
  writeFile(dir / "tiny.png", png.substr(0, 32));  // a signature, but only 32 bytes
  writeFile(dir / "empty.png", "");
  drop(path("b.png"));
  Fl_RGB_Image* loaded = w->sourcePicture;
  const std::string title = w->window->label();
  const std::string texts[] = {
      path("broken.png"),
      path("tiny.png"),
      path("empty.png"),
      path("a.txt"),
      path("missing.png"),
      path("b.png") + "\x01",
      "",
      "\n\n",
      "file://elsewhere" + path("b.png"),
      path(""),
  };
  for (const std::string& text : texts) {
    drop(text);
    EXPECT_EQ(w->sourcePicture, loaded) << text;
    EXPECT_EQ(w->fileName, "b.png") << text;
    EXPECT_EQ(title, w->window->label()) << text;
  }
}

TEST_F(RoadTest, AcceptedPictureNamesTheWindowAndShowsItsButtons) {
  openWindow();
  struct Case {
    const char* name;
    const char* stem;
  };
  const Case cases[] = {{"archive.tar.png", "archive.tar"}, {"photo", "photo"}, {"b.png", "b"}};
  for (const Case& c : cases) {
    drop(copyOf("b.png", c.name));
    EXPECT_EQ(w->fileName, c.name);
    EXPECT_EQ(w->fileStem, c.stem);
    EXPECT_EQ(std::string(w->title), normalTitle(c.stem));
    EXPECT_EQ(w->window->label(), w->title);
    EXPECT_EQ(std::string(w->config->getLastPath()), dir.string());
  }
  EXPECT_TRUE(w->applyButton->visible());
  EXPECT_TRUE(w->rotateLeftButton->visible());
  EXPECT_TRUE(w->rotateRightButton->visible());
  EXPECT_FALSE(w->copyButton->visible());
  EXPECT_FALSE(w->saveButton->visible());
  waitForJobs();
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  // 60 × 40 fits the viewer's width.
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->w());

  // A new picture drops the earlier result and its buttons.
  setFields(modeLogMapping, {"1.0", "0.0"});
  apply();
  ASSERT_NE(w->resultPicture, nullptr);
  EXPECT_TRUE(w->copyButton->visible());
  drop(path("c.jpg"));
  EXPECT_EQ(w->resultPicture, nullptr);
  EXPECT_FALSE(w->copyButton->visible());
  EXPECT_FALSE(w->saveButton->visible());
  // 48 × 64 is taller than wide: fitted to the height.
  waitForJobs();
  EXPECT_EQ(w->viewer->scaledImage()->h(), w->viewer->h());
}

TEST_F(RoadTest, OpenDialogStartsInTheRememberedFolder) {
  openWindow();
  std::vector<FileDialogRequest> asked;
  std::string answer = path("c.jpg");
  int result = 0;
  setFileDialog([&](const FileDialogRequest& request, std::string& picked) {
    asked.push_back(request);
    picked = answer;
    return result;
  });
  w->loadButton->do_callback();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].type, Fl_Native_File_Chooser::BROWSE_FILE);
  EXPECT_EQ(asked[0].options, Fl_Native_File_Chooser::PREVIEW);
  EXPECT_EQ(asked[0].title, "Select image file to load.");
  // Each entry's pattern lets through the pictures it names, in any case, and nothing else:
  // supported, PNG, JPEG, BMP, TIFF, camera raw, Radiance.
  struct Match {
    const char* name;
    bool shown[7];
  };
  const Match matches[] = {
      {"photo.jpg", {true, false, true, false, false, false, false}},
      {"PHOTO.JPEG", {true, false, true, false, false, false, false}},
      {"b.png", {true, true, false, false, false, false, false}},
      {"Scan.BMP", {true, false, false, true, false, false, false}},
      {"x.tif", {true, false, false, false, true, false, false}},
      {"X.TIFF", {true, false, false, false, true, false, false}},
      {"shot.dng", {true, false, false, false, false, true, false}},
      {"IMG_1.CR2", {true, false, false, false, false, true, false}},
      {"d.nef", {true, false, false, false, false, true, false}},
      {"sky.hdr", {true, false, false, false, false, false, true}},
      {"a.txt", {false, false, false, false, false, false, false}},
      {"png", {false, false, false, false, false, false, false}},
  };
  const std::vector<std::string> entries = splitText(asked[0].filter.c_str(), '\n');
  ASSERT_EQ(entries.size(), 7u);
  for (const Match& m : matches)
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(
          fl_filename_match(m.name, entries[i].substr(entries[i].find('\t') + 1).c_str()) != 0,
          m.shown[i])
          << m.name << " in " << entries[i];
  EXPECT_EQ(asked[0].presetFile, "");
  EXPECT_EQ(asked[0].directory, (dir / "home").string());
  EXPECT_EQ(w->fileName, "c.jpg");

  // Cancelled or failed dialogs change nothing.
  answer = path("b.png");
  for (int failure : {1, -1}) {
    result = failure;
    w->loadButton->do_callback();
    EXPECT_EQ(w->fileName, "c.jpg");
    EXPECT_EQ(asked.back().directory, dir.string());
  }

  // The folder survives a restart through the stored last path.
  waitForJobs();
  closeWindow();
  openWindow();
  result = 0;
  w->loadButton->do_callback();
  EXPECT_EQ(asked.back().directory, dir.string());
  EXPECT_EQ(w->fileName, "b.png");
}

// Each EXIF orientation puts the corner the camera saw at the top left into the window.
TEST_F(RoadTest, APhotoStandsAsItsOrientationSays) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  // Stored corners: red top left, green top right, blue bottom left, white bottom right.
  const std::string stored = path("corners.jpg");
  ASSERT_EQ(
      std::system(
          ("convert -size 24x16 xc:red xc:lime +append \\( -size 24x16 xc:blue xc:white +append \\) "
           "-append -quality 95 '" +
           stored + "'")
              .c_str()),
      0);
  enum Corner { red, green, blue, white };
  const Corner topLeft[9] = {red, red, green, white, blue, red, blue, white, green};
  openWindow();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string file = path("corners" + std::to_string(orientation) + ".jpg");
    fs::copy_file(stored, file, fs::copy_options::overwrite_existing);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Orientation=" +
                           std::to_string(orientation) + " '" + file + "'")
                              .c_str()),
              0);
    drop(file);
    waitForJobs();
    const Fl_RGB_Image* shown = w->sourcePicture;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->w(), orientation >= 5 ? 32 : 48);
    const unsigned char* p = pixelsOf(shown);
    const Corner seen = p[0] > 128 ? (p[1] > 128 ? white : red) : (p[1] > 128 ? green : blue);
    EXPECT_EQ(seen, topLeft[orientation]);
  }
}

}  // namespace
