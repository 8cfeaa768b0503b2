// Saving the result: the dialog and the name it gives, replacing files, failures told in an
// alert, camera data and high-range TIFF, and what is refused while the save runs.
#include "tests/app/road_fixtures.h"
#include "app/intake.h"
#include "platform/paths.h"
#include "codecs/sample_word.h"
#include "codecs/tiff_writer.h"
#include "tests/small_file_system.h"
#include "tests/wide_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace roadfixtures;

// The mean difference of two pictures' bytes, or a large figure when their shapes differ.
double meanDifference(const Fl_RGB_Image* a, const Fl_RGB_Image* b) {
  if (!a || !b || a->w() != b->w() || a->h() != b->h() || a->d() != b->d()) return 1e9;
  const size_t count = size_t(a->w()) * a->h() * a->d();
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += std::abs(int(pixelsOf(a)[i]) - int(pixelsOf(b)[i]));
  return sum / double(count);
}

// What a command prints, its last line end removed; empty when it cannot run.
std::string outputOf(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::string();
  std::string text;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  pclose(pipe);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string magickSays(const std::string& format, const std::string& file) {
  return outputOf("identify -format '" + format + "' '" + file + "'");
}

// The tags as exiftool reads them, numbers as numbers, one per line.
std::string exifTags(const std::string& file, const std::string& tags) {
  return outputOf("exiftool -s -s -s -n " + tags + " '" + file + "'");
}

TEST_F(SaveTest, WritesTheResultThroughTheDialogAsTheNameSays) {
  loadAndApply();
  fs::create_directories(dir / "dotted.dir");
  struct Case {
    const char* picked;
    const char* written;
    bool jpeg;
  };
  const Case cases[] = {
      {"result", "result.png", false}, {"result.old", "result.old", false},
      {"x.png", "x.png", false},       {"dotted.dir/out", "dotted.dir/out.png", false},
      {"y.jpg", "y.jpg", true},        {"Z.JPEG", "Z.JPEG", true},
  };
  for (const Case& c : cases) {
    answers = {path(c.picked)};
    save();
    ASSERT_FALSE(asked.empty());
    const FileDialogRequest& request = asked.back();
    EXPECT_EQ(request.type, Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    EXPECT_EQ(request.options,
              Fl_Native_File_Chooser::SAVEAS_CONFIRM | Fl_Native_File_Chooser::USE_FILTER_EXT);
    EXPECT_EQ(request.title, "Select PNG file to save.");
    EXPECT_EQ(request.filter, "PNG Image\t*.png\nJPEG Image\t*.jpg\nTIFF Image\t*.tif");
    // Every save proposes the loaded file's name, also after an earlier save.
    EXPECT_EQ(request.presetFile, "photo_hdr.png");
    EXPECT_EQ(request.directory, dir.string());
    EXPECT_TRUE(savingWhileOpen);
    EXPECT_TRUE(buttonsInactiveWhileOpen);
    Fl_RGB_Image* written = readPicture(path(c.written));
    if (c.jpeg) {
      EXPECT_EQ(readFile(path(c.written)).substr(0, 2), "\xFF\xD8") << c.written;
      EXPECT_LT(meanDifference(written, w->resultPicture), 12.0)
          << c.written;  // a sharp eCLAHE result
      EXPECT_EQ(magickSays("%Q", path(c.written)), "92") << c.written;
    } else {
      EXPECT_TRUE(sameOrBothNull(written, w->resultPicture)) << c.written;
    }
    releaseImage(written);
    EXPECT_FALSE(w->saving);
    EXPECT_TRUE(w->copyButton->active());
    EXPECT_TRUE(w->saveButton->active());
    // The last progress text is replaced on the main loop's next turn, after the job ends.
    EXPECT_TRUE(
        waitFor([&] { return std::string(w->window->label()) == normalTitle("photo"); }, 5.0))
        << w->window->label();
  }
  EXPECT_FALSE(fs::exists(dir / "result.old.png"));
}

// The dialog asked about the name as typed; the name with ".png" added is asked about once.
TEST_F(SaveTest, AnAddedExtensionAsksBeforeReplacingAFile) {
  loadAndApply();
  std::vector<std::string> questions;
  bool reply = false;
  setQuestionBox([&](const std::string& text, bool question) {
    questions.push_back(text);
    return question && reply;
  });
  const std::string old = "an older file that only the user may replace";
  struct Case {
    bool exists;
    bool yes;
    bool replaced;
  };
  for (const Case& c :
       {Case{true, false, false}, Case{true, true, true}, Case{false, false, true}}) {
    SCOPED_TRACE(testing::Message() << "exists " << c.exists << ", yes " << c.yes);
    questions.clear();
    reply = c.yes;
    fs::remove(dir / "result.png");
    if (c.exists) writeFile(dir / "result.png", old);
    answers = {path("result")};
    save();
    EXPECT_EQ(questions, c.exists
                             ? std::vector<std::string>{"result.png already exists. Replace it?"}
                             : std::vector<std::string>{});
    Fl_RGB_Image* written = readPicture(path("result.png"));
    EXPECT_EQ(written != nullptr, c.replaced);
    releaseImage(written);
    if (!c.replaced) {
      EXPECT_EQ(readFile(dir / "result.png"), old);
    }
    EXPECT_FALSE(w->saving);
    EXPECT_TRUE(w->saveButton->active());
  }
  setQuestionBox(nullptr);
}

// Saving over the photo being edited, by its name or a link's, would replace it with PNG
// data: it is refused with a notice.
TEST_F(SaveTest, TheLoadedPhotoIsNeverReplaced) {
  loadAndApply();
  fs::create_symlink(dir / "photo.jpg", dir / "link.jpg");
  const std::string photo = readFile(dir / "photo.jpg");
  std::vector<std::string> notices;
  setQuestionBox([&](const std::string& text, bool question) {
    if (!question) notices.push_back(text);
    return false;
  });
  for (const char* picked : {"photo.jpg", "link.jpg"}) {
    notices.clear();
    answers = {path(picked)};
    save();
    EXPECT_EQ(notices,
              std::vector<std::string>{std::string(picked) +
                                       " is the picture being edited; it was not replaced."});
    EXPECT_EQ(readFile(dir / "photo.jpg"), photo);
    EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
    EXPECT_FALSE(w->saving);
  }
  setQuestionBox(nullptr);
}

// The toolkit's alert, read back while it shows: its message, the window's title at that
// moment, and whether the save still held the window. It is closed as a user would.
struct AlertWatch {
  WMain* w = nullptr;
  std::vector<std::string> texts;
  std::vector<std::string> titles;
  bool savingWhileShown = false;

  static void poll(void* data) {
    AlertWatch* watch = static_cast<AlertWatch*>(data);
    Fl::repeat_timeout(0.02, poll, data);
    for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window)) {
      if (window == watch->w->window) continue;
      for (int i = 0; i < window->children(); ++i) {
        const char* label = window->child(i)->label();
        if (!label || !std::strstr(label, " was not saved: ")) continue;
        watch->texts.push_back(label);
        watch->titles.push_back(watch->w->window->label());
        watch->savingWhileShown = watch->w->saving;
        window->hide();  // which takes it out of the list of windows
        return;
      }
    }
  }
  explicit AlertWatch(WMain* window) : w(window) { Fl::add_timeout(0.02, poll, this); }
  ~AlertWatch() { Fl::remove_timeout(poll, this); }
};

// A save that fails tells why in the toolkit's alert, shown by the main thread once the title
// is back; nothing of the file is left, the result stays, and the next save writes it.
TEST_F(SaveTest, AFailedSaveSaysWhyAndTheNextOneWorks) {
  openWindow();
  loadPattern(64, 64);
  const testfiles::SmallFileSystem small(dir / "small", "3m");
  struct Case {
    std::string name;
    Fl_RGB_Image* result;  // the window's
    std::string picked;
    std::string folder;  // where nothing may be left
    std::string reason;
    std::string shown = {};  // the name as the alert shows it, when not the picked one's
  };
  // Noise: the PNG is as large as its 4.3 MB of pixels.
  std::vector<Case> cases = {
      {"too wide for JPEG", newPicture(70000, 2, 3), path("wide.jpg"), dir.string(),
       "wider than JPEG allows: 70000 px; use PNG"},
      {"removed folder", noisePicture(1200, 1200), path("removed/noise.png"), "",
       "No such file or directory"},
      // Control characters would reach the toolkit's box raw.
      {"a name with control characters", noisePicture(8, 8), path("removed/a\x1b[2J\nb.png"), "",
       "No such file or directory", "a\\033[2J\\nb.png"},
  };
  if (small.mounted()) {
    cases.push_back({"full file system", noisePicture(1200, 1200), path("small/noise.png"),
                     path("small"), "No space left on device"});
  } else {
    std::printf("tmpfs cannot be mounted here: a removed folder only\n");
  }
  const std::vector<std::string> before = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    releaseImage(w->resultPicture);
    w->resultPicture = c.result;
    w->saveButton->show();
    {
      AlertWatch alert(w);
      answers = {c.picked};
      save();
      ASSERT_TRUE(waitFor([&] { return !alert.texts.empty(); }, 5.0));
      const std::string shown = c.shown.empty() ? fs::path(c.picked).filename().string() : c.shown;
      EXPECT_EQ(alert.texts, std::vector<std::string>{shown + " was not saved: " + c.reason});
      EXPECT_EQ(alert.titles, std::vector<std::string>{normalTitle("pattern")});
      EXPECT_TRUE(alert.savingWhileShown);
    }
    if (!c.folder.empty()) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(c.folder))
        names.push_back(entry.path().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.folder == dir.string() ? before : std::vector<std::string>{});
    }
    EXPECT_EQ(w->resultPicture, c.result);
    EXPECT_FALSE(w->saving);
    EXPECT_TRUE(w->saveButton->active());
    EXPECT_EQ(std::string(w->window->label()), normalTitle("pattern"));

    answers = {path("good.png")};
    save();
    Fl_RGB_Image* written = readPicture(path("good.png"));
    EXPECT_TRUE(sameOrBothNull(written, c.result));
    releaseImage(written);
    fs::remove(dir / "good.png");
  }
}

// A name picked without an extension takes the chosen filter entry's first one.
TEST(SaveDialog, EachFilterEntryGivesItsFirstExtension) {
  const std::string filter =
      "PNG Image\t*.png\nJPEG Image\t*.{jpg,jpeg}\nWindows BMP\t*.bmp;*.BMP\nAny\t*";
  const struct {
    int index;
    const char* extension;
  } cases[] = {{0, ".png"}, {1, ".jpg"}, {2, ".bmp"}, {3, ""}, {4, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(filterExtension(filter, c.index), c.extension) << c.index;
  EXPECT_EQ(filterExtension("", 0), "");
  EXPECT_EQ(filterExtension("Broken\t*.", 0), "");
}

// The Win32 dialog reports the chosen entry but leaves the proposed name as it was: the
// entry's extension goes on that name, and on one without any, never on one typed otherwise.
TEST(SaveDialog, TheChosenEntryNamesTheProposedOrBareName) {
  FileDialogRequest request;
  request.type = Fl_Native_File_Chooser::BROWSE_SAVE_FILE;
  request.options = Fl_Native_File_Chooser::SAVEAS_CONFIRM | Fl_Native_File_Chooser::USE_FILTER_EXT;
  request.filter = "PNG Image\t*.png\nJPEG Image\t*.jpg";
  request.presetFile = "photo_hdr.png";
  request.directory = "/pictures";
  const struct {
    const char* picked;
    int index;
    const char* saved;
  } cases[] = {
      {"/pictures/photo_hdr.png", 0, "/pictures/photo_hdr.png"},
      {"/pictures/photo_hdr.png", 1, "/pictures/photo_hdr.jpg"},
      {"/elsewhere/photo_hdr.png", 1, "/elsewhere/photo_hdr.jpg"},
      {"/pictures/photo_hdr.png", 2, "/pictures/photo_hdr.png"},  // the chooser's all-files entry
      {"/pictures/result", 0, "/pictures/result.png"},
      {"/pictures/result", 1, "/pictures/result.jpg"},
      {"/pictures/result", 2, "/pictures/result"},
      {"/pictures.d/result", 1, "/pictures.d/result.jpg"},
      {"/pictures/typed.png", 1, "/pictures/typed.png"},
      {"/pictures/typed.jpg", 0, "/pictures/typed.jpg"},
      {"/pictures/photo_hdr.png.old", 1, "/pictures/photo_hdr.png.old"},
      {"/pictures/photo_hdr.jpg", 1, "/pictures/photo_hdr.jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(savedName(request, c.picked, c.index), c.saved) << c.picked << " " << c.index;
  request.options = Fl_Native_File_Chooser::SAVEAS_CONFIRM;
  EXPECT_EQ(savedName(request, "/pictures/photo_hdr.png", 1), "/pictures/photo_hdr.png");
  EXPECT_EQ(savedName(request, "/pictures/result", 1), "/pictures/result");
}

// Photo managers read the date, camera and lens from the saved result as from the photo; the
// result stands as shown, so its orientation says so.
TEST_F(SaveTest, TheLoadedPhotosCameraDataGoesIntoBothFormats) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  const std::string photo = copyOf("c.jpg", "camera.jpg");
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Make=Testmaker -Model=T1 "
                         "'-DateTimeOriginal=2026:12:20 10:11:12' -Orientation=6 '" +
                         photo + "'")
                            .c_str()),
            0);
  Fl_RGB_Image* stored = readPicture(path("c.jpg"));
  ASSERT_NE(stored, nullptr);
  openWindow();
  drop(photo);
  waitForJobs();
  ASSERT_NE(w->sourcePicture, nullptr);
  EXPECT_EQ(w->sourcePicture->w(), stored->h());  // turned upright
  EXPECT_EQ(w->sourcePicture->h(), stored->w());
  releaseImage(stored);
  setFields(modeLogMapping, {});
  apply();
  for (const char* name : {"kept.png", "kept.jpg"}) {
    answers = {path(name)};
    save();
    EXPECT_EQ(exifTags(path(name), "-Make -Model -DateTimeOriginal -Orientation"),
              "Testmaker\nT1\n2026:12:20 10:11:12\n1")
        << name;
  }
}

// The 16-bit words of the float image, as the writers store them.
std::vector<uint16_t> wordsOf(const FloatImage& image) {
  std::vector<uint16_t> words(image.sampleCount());
  for (size_t i = 0; i < words.size(); ++i) words[i] = wordOfSample(image.pixels[i]);
  return words;
}

// A high-range photo, a 16-bit PNG (libpng's) or a 16-bit TIFF, opens named in the title and
// shows its 8-bit rendering while the operator takes its float samples, turned as the picture
// is; a TIFF save then holds the float result at 16 bits, a PNG save stays 8-bit. A photo that
// decodePicture gives no float samples for goes the 8-bit road, and its TIFF has 8 bits. The
// window's road for float samples is also taken with samples handed to it directly.
TEST_F(SaveTest, AHighRangePhotoAppliesAndSavesAsTiff) {
  ASSERT_TRUE(testfiles::writePng16Fixture(path("deep.png"), 61, 40, 3));
  FloatImagePtr image = newFloatImage(45, 33, 4);
  for (size_t i = 0; i < image->sampleCount(); ++i) image->pixels[i] = float(i % 977) / 976.0f;
  ASSERT_TRUE(writeTiff16(image.get(), path("scan.tif").c_str(), nullptr));
  openWindow();
  for (const char* name : {"deep.png", "scan.tif", "handed.tif"}) {
    SCOPED_TRACE(name);
    const bool handed = std::string(name) == "handed.tif";
    FloatImagePtr wide;
    PictureGuard decoded;
    if (handed) {
      wide = rotateImageClockwise(rotateImageCounterClockwise(image.get()).get());
      decoded.reset(toPicture(image.get()));
      Fl_RGB_Image* shown = toPicture(image.get());
      w->acceptPicture(shown, path(name), {}, std::move(image));
    } else {
      const PictureFile file = readPictureFile(path(name).c_str());
      decoded.reset(
          decodePicture(file.type, file.bytes.get(), file.length, UINT64_MAX, nullptr, &wide));
      // TIFF files open once their reader is in; until then they are refused as any other.
      if (!decoded) continue;
      drop(path(name));
    }
    waitForJobs();
    const std::string stem = stemOf(name);
    ASSERT_EQ(w->fileName, name);
    EXPECT_STREQ(w->window->label(), normalTitle(stem).c_str());
    EXPECT_TRUE(sameOrBothNull(w->sourcePicture, decoded.get()));
    EXPECT_EQ(w->sourceSamples != nullptr, wide != nullptr);
    w->rotateRight();
    waitForJobs();
    setFields(modeLogMapping, {});
    w->resetParameters();
    apply();
    ASSERT_NE(w->resultPicture, nullptr);
    float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    operatorDefaults(modeLogMapping, params);
    std::vector<uint16_t> expected;
    if (wide) {
      const FloatImagePtr turned = rotateImageClockwise(wide.get());
      const FloatImagePtr result = applyOperatorWide(modeLogMapping, turned.get(), params);
      ASSERT_NE(result, nullptr);
      expected = wordsOf(*result);
      PictureGuard shown(toPicture(result.get()));
      EXPECT_TRUE(sameOrBothNull(w->resultPicture, shown.get()));
    } else {
      PictureGuard turned(rotateClockwise(decoded.get()));
      PictureGuard result(applyOperator(modeLogMapping, turned.get(), params));
      EXPECT_TRUE(sameOrBothNull(w->resultPicture, result.get()));
      const unsigned char* bytes = pixelsOf(w->resultPicture);
      expected.assign(bytes, bytes + pixelBytesOf(w->resultPicture));
    }
    answers = {path(stem + "_hdr.tif")};
    save();
    const testfiles::TiffRead tiff = testfiles::readTiff(path(stem + "_hdr.tif"));
    ASSERT_TRUE(tiff.read);
    EXPECT_EQ(tiff.bits, wide ? 16 : 8);
    EXPECT_EQ(tiff.width, uint32_t(w->resultPicture->w()));
    EXPECT_EQ(tiff.samples, expected);
    answers = {path(stem + "_hdr.png")};
    save();
    const std::string png = readFile(path(stem + "_hdr.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[24], 8) << "bits per sample";
    Fl_RGB_Image* written = readPicture(path(stem + "_hdr.png"));
    EXPECT_TRUE(sameOrBothNull(written, w->resultPicture));
    releaseImage(written);
  }
}

TEST_F(SaveTest, CancelWritesNothingAndGivesTheButtonsBack) {
  loadAndApply();
  const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  save();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
  EXPECT_FALSE(w->saving);
  EXPECT_TRUE(w->copyButton->active());
  EXPECT_TRUE(w->saveButton->active());
}

TEST_F(SaveTest, PicturesAreRefusedWhileTheDialogIsOpen) {
  loadAndApply();
  whileOpen = [this] {
    drop(path("b.png"));
    w->loadButton->do_callback();  // the open dialog would pick c.jpg
  };
  answers = {path("kept.png")};
  save();
  EXPECT_EQ(w->fileName, "photo.jpg");
  EXPECT_NE(w->resultPicture, nullptr);
  EXPECT_TRUE(fs::exists(dir / "kept.png"));
  whileOpen = nullptr;
  drop(path("b.png"));
  EXPECT_EQ(w->fileName, "b.png");
}

TEST_F(SaveTest, TheTitleShowsTheProgressWhileWriting) {
  Fl_RGB_Image* noise = startSavingNoise(64, 64);
  std::vector<std::string> titles;
  bool droppedWhileWriting = false;
  ASSERT_TRUE(waitFor([&] {
    const std::string label = w->window->label();
    if (titles.empty() || titles.back() != label) titles.push_back(label);
    // The writing is part of the save too: a picture dropped meanwhile is refused.
    if (!droppedWhileWriting && label.compare(0, 6, "Saving") == 0) {
      drop(path("b.png"));
      droppedWhileWriting = true;
      EXPECT_EQ(w->fileName, "pattern.png");
      EXPECT_EQ(w->resultPicture, noise);
    }
    // The main thread puts the titles up when it wakes, the last one maybe after the job.
    return jobsDone() && label == normalTitle("pattern");
  }));
  EXPECT_TRUE(droppedWhileWriting);
  std::vector<double> percents;
  for (const std::string& title : titles) {
    double percent = 0;
    char tail[8] = "";
    if (std::sscanf(title.c_str(), "Saving in progress ... ( %lf %% %7s", &percent, tail) == 2)
      percents.push_back(percent);
  }
  ASSERT_FALSE(percents.empty()) << titles.size() << " titles seen";
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
  EXPECT_LT(percents.back(), 100.0);
  EXPECT_EQ(titles.back(), normalTitle("pattern"));
  Fl_RGB_Image* written = readPicture(path("noise.png"));
  EXPECT_TRUE(sameOrBothNull(written, noise));
  releaseImage(written);
  drop(path("b.png"));
  EXPECT_EQ(w->fileName, "b.png");
}

// Apply would wait for the save to end: it is refused, as open and the turns are, and
// the window keeps answering, its title counting on.
TEST_F(SaveTest, ApplyOpenAndTurnsAreRefusedWhileWritingAndTheTitleCountsOn) {
  Fl_RGB_Image* noise = startSavingNoise(64, 48);
  bool refused = false;
  std::vector<double> percentsAfter;
  ASSERT_TRUE(waitFor([&] {
    double percent = 0;
    const bool writing =
        std::sscanf(w->window->label(), "Saving in progress ... ( %lf", &percent) == 1;
    if (writing && !refused) {
      w->applyButton->do_callback();
      EXPECT_EQ(w->jobs[jobProcess], nullptr) << "apply ran during the save";
      EXPECT_TRUE(w->applyButton->active());
      w->loadButton->do_callback();
      pressKey(FL_Right, FL_CTRL);
      w->rotateLeftButton->do_callback();
      refused = true;
    } else if (writing && (percentsAfter.empty() || percentsAfter.back() != percent)) {
      percentsAfter.push_back(percent);
    }
    return jobsDone();
  }));
  ASSERT_TRUE(refused);
  EXPECT_GE(percentsAfter.size(), 2u) << "the title stood still after the apply";
  EXPECT_EQ(w->fileName, "pattern.png") << "the open dialog's picture came in";
  EXPECT_EQ(w->sourcePicture->w(), 64);
  EXPECT_EQ(w->resultPicture, noise);
  Fl_RGB_Image* written = readPicture(path("noise.png"));
  EXPECT_TRUE(sameOrBothNull(written, noise));
  releaseImage(written);

  // Afterwards everything works again.
  pressKey(FL_Right, FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->sourcePicture->w(), 48);
  setFields(modeLogMapping, {"1.0", "0.0"});
  apply();
  ASSERT_NE(w->resultPicture, nullptr);
  EXPECT_EQ(w->resultPicture->w(), 48);
}

}  // namespace
