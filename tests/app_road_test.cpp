// Window tests of a picture's road through the real WMain in an X server: intake, the
// worker jobs, rotations, the save flow with its progress, and the clipboard copy.
#include "app/WMain.h"
#include "app/file_dialog.h"
#include "app/intake.h"
#include "app/operator_seam.h"
#include "app/startup.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "codecs/sample_word.h"
#include "codecs/tiff_writer.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "imaging/rescale.h"
#include "platform/paths.h"
#include "tests/codecs_test_files.h"
#include "tests/picture_fixtures.h"
#include "tests/small_file_system.h"
#include "tests/wide_files.h"
#include "tonemap/eclahe.h"
#include "tonemap/log_mapping.h"
#include "tonemap/operators.h"
#include "tonemap/reinhard05.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/filename.H>

#include <gtest/gtest.h>
// After GoogleTest: the X headers' macros (None, Status) would break it.
#include "window_pixels.h"

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// The operator seam holds a process job inside its operator until the test has seen the
// job get there: a fast operator would otherwise run to its end within one poll of the
// event loop.
std::atomic<bool> holdOperator{false};
std::atomic<bool> operatorEntered{false};

Fl_RGB_Image* heldOperator(int mode, const Fl_RGB_Image* source, const float* params) {
  operatorEntered = true;
  while (holdOperator) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return applyOperator(mode, source, params);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string dataDir = std::string(BRIVANE_TEST_DATA) + "/app";
const char* const notifyText =
    "Current image copied to clipboard.\n(It will automatically closed in 3 seconds)";

// Every test gets its own home and settings folder, so dialogs and the settings file
// never touch the user's.
fs::path tempRoot() {
  static const fs::path root = [] {
    char pattern[] = "/tmp/brivane-road-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  return root;
}

// The process-wide preparations of the program's own start, once.
class RoadEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    applySystemLanguage();
    setupToolkit();
    setOperatorFunction(heldOperator);
  }
  void TearDown() override { fs::remove_all(tempRoot()); }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new RoadEnvironment);

bool waitFor(const std::function<bool()>& condition, double seconds = 30.0) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    Fl::wait(0.01);
  }
  return true;
}

// The operator of a mode called by its own name, as a check on the window's dispatch.
Fl_RGB_Image* callOperatorDirectly(int mode, const Fl_RGB_Image* source, const float v[4]) {
  switch (mode) {
    case modeLogMapping:
      return applyLogMapping(source, v[0], v[1]);
    case modeReinhard05:
      return applyReinhard05(source, v[0], v[1], v[2], v[3]);
    case modeEclahe:
      return applyEclahe(source, static_cast<int>(v[0]), static_cast<int>(v[1]), v[2]);
    default:
      return nullptr;
  }
}

Fl_RGB_Image* readPicture(const std::string& path) {
  const PictureFile file = readPictureFile(path.c_str());
  return file.status == readOk ? decodePicture(file.type, file.bytes.get(), file.length) : nullptr;
}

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

bool haveExiftool() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

// The tags as exiftool reads them, numbers as numbers, one per line.
std::string exifTags(const std::string& file, const std::string& tags) {
  return outputOf("exiftool -s -s -s -n " + tags + " '" + file + "'");
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The settings file as a first run seeds it, with the clipboard's size policy set.
void writeSettings(const fs::path& appData, int resizeCopy) {
  fs::create_directories(appData / "BRIVANE");
  writeFile(appData / "BRIVANE" / "brivane.cfg",
            "[WINDOW]\nX=20\nY=20\nW=790\nH=440\nDT=0\n[USER]\nlastmode=0\nlastpath=\nresizecopy=" +
                std::to_string(resizeCopy) + "\n");
}

pid_t spawnXclip(const std::vector<const char*>& args, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<const char*> argv = {"xclip", "-selection", "clipboard"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr,
                                   const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

// Runs xclip as another X client while our event loop serves the clipboard.
bool readClipboard(const char* target, const fs::path& out, std::string& bytes) {
  const pid_t pid = spawnXclip({"-t", target, "-o"}, out);
  if (!pid) return false;
  int status = 0;
  const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30.0);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  bytes = readFile(out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another program puts text on the clipboard and serves one paste of it (asking for its
// targets is not one); it ends earlier when someone else takes the clipboard.
pid_t offerTextFromAnotherProgram(const fs::path& folder, const std::string& text) {
  writeFile(folder / "offered.txt", text);
  const pid_t pid = spawnXclip({"-quiet", "-loops", "1", "-i", (folder / "offered.txt").c_str()},
                               folder / "xclip-in.out");
  std::string targets;
  const bool offered =
      pid && waitFor(
                 [&] {
                   return readClipboard("TARGETS", folder / "offered-targets.txt", targets) &&
                          targets.find("image/bmp") == std::string::npos &&
                          targets.find("STRING") != std::string::npos;
                 },
                 10.0);
  return offered ? pid : 0;
}

void endProcess(pid_t pid) {
  int status = 0;
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5.0)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

uint32_t littleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// True when the BMP file holds exactly the picture's colours, upright.
::testing::AssertionResult bmpShows(const std::string& bmp, const Fl_RGB_Image* picture) {
  if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0)
    return ::testing::AssertionFailure() << "not a BMP file (" << bmp.size() << " bytes)";
  const uint32_t offset = littleEndian(bmp, 10, 4), w = littleEndian(bmp, 18, 4),
                 h = littleEndian(bmp, 22, 4);
  const uint32_t bits = littleEndian(bmp, 28, 2);
  if (w != static_cast<uint32_t>(picture->w()) || h != static_cast<uint32_t>(picture->h()) ||
      bits != 24)
    return ::testing::AssertionFailure() << "BMP " << w << " x " << h << " at " << bits << " bits";
  const size_t row = (w * 3 + 3) / 4 * 4;
  if (bmp.size() < offset + row * h) return ::testing::AssertionFailure() << "BMP rows cut short";
  const unsigned char* pixels = pixelsOf(picture);
  const int depth = picture->d();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const unsigned char* want = pixels + (static_cast<size_t>(y) * w + x) * depth;
      const char* got = bmp.data() + offset + (h - 1 - y) * row + x * 3;
      if (static_cast<unsigned char>(got[0]) != want[2] ||
          static_cast<unsigned char>(got[1]) != want[1] ||
          static_cast<unsigned char>(got[2]) != want[0])
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
    }
  return ::testing::AssertionSuccess();
}

struct SeenNotify {
  bool shown = false;
  bool textMatches = false;
  bool ownerInactive = false;
  bool closeEarly = true;
  Clock::time_point lastSeen;
};

Fl_Window* notifyWindow() {
  for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
    if (window->label() && std::strcmp(window->label(), "Notify") == 0) return window;
  return nullptr;
}

// Watches for the confirmation while the copy command runs its own event loop, and
// closes it as a user would unless the test waits for its time-out.
struct NotifyWatch {
  SeenNotify seen;
  Fl_Window* owner = nullptr;
  std::function<void()> whileShown;  // runs once, the first time the confirmation is seen

  static void poll(void* data) {
    NotifyWatch* watch = static_cast<NotifyWatch*>(data);
    Fl_Window* window = notifyWindow();
    if (window) {
      watch->seen.shown = true;
      watch->seen.lastSeen = Clock::now();
      watch->seen.ownerInactive = !watch->owner->active();
      for (int i = 0; i < window->children(); ++i) {
        const char* label = window->child(i)->label();
        if (label && std::strcmp(label, notifyText) == 0) watch->seen.textMatches = true;
      }
      if (watch->whileShown) {
        std::function<void()> action = std::move(watch->whileShown);
        watch->whileShown = nullptr;
        action();
      }
      if (watch->seen.closeEarly) window->hide();
    }
    Fl::repeat_timeout(0.05, poll, data);
  }
  explicit NotifyWatch(Fl_Window* ownerWindow, bool closeEarly) : owner(ownerWindow) {
    seen.closeEarly = closeEarly;
    Fl::add_timeout(0.05, poll, this);
  }
  ~NotifyWatch() { Fl::remove_timeout(poll, this); }
};

class RoadTest : public ::testing::Test {
protected:
  fs::path dir;  // the test's own folder: home, settings and pictures
  WMain* w = nullptr;

  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir = tempRoot() / name;
    fs::remove_all(dir);  // a repeated run starts afresh
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "appdata");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
    setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
    unsetenv("USERPROFILE");
    fs::copy_file(dataDir + "/b.png", dir / "b.png");
    fs::copy_file(dataDir + "/c.jpg", dir / "c.jpg");
    writeFile(dir / "a.txt", "not a picture, only a few words of text to pass the size test\n");
  }

  void TearDown() override {
    setFileDialog(nullptr);
    closeWindow();
  }

  void openWindow() {
    w = new WMain(0, nullptr);
    ASSERT_TRUE(waitFor([&] { return w->window->shown() && !w->window->damage(); }));
  }

  void openWindowWithPolicy(int resizeCopy) {
    writeSettings(dir / "appdata", resizeCopy);
    openWindow();
  }

  void closeWindow() {
    delete w;
    w = nullptr;
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  std::string copyOf(const std::string& fixture, const std::string& name) const {
    fs::copy_file(dataDir + "/" + fixture, dir / name, fs::copy_options::overwrite_existing);
    return path(name);
  }

  // Delivers text to the viewer as a drop does: a paste event carrying it.
  void drop(const std::string& text) {
    Fl::e_text = const_cast<char*>(text.c_str());
    Fl::e_length = static_cast<int>(text.size());
    w->viewer->handle(FL_PASTE);
  }

  // No job in its slot, and no live preview waiting for the pause after typing.
  bool jobsDone() const {
    return !w->jobs[jobProcess] && !w->jobs[jobRefresh] && !w->jobs[jobSave] && !w->jobs[jobLive] &&
           !Fl::has_timeout(WMain::liveTimeout, w);
  }

  void waitForJobs() {
    ASSERT_TRUE(waitFor([&] { return jobsDone(); }));
  }

  // Loads a pattern picture as if it came from a file named pattern.png.
  void loadPattern(unsigned width, unsigned height) {
    w->acceptPicture(patternPicture(width, height), path("pattern.png"));
    waitForJobs();
  }

  // The operator picked (its live preview run to its end), then the texts put into the fields
  // as no user could, without a change being reported.
  void setFields(int mode, const std::vector<const char*>& texts) {
    w->modeChoice->value(mode);
    w->modeChoice->do_callback();
    waitForJobs();
    for (int i = 0; i < 4; ++i)
      w->paramInputs[i]->value(i < static_cast<int>(texts.size()) ? texts[i] : "");
  }

  void apply() {
    w->applyButton->do_callback();
    waitForJobs();
  }

  // Presses apply and returns once the worker has read the fields and entered the operator
  // without the lock (it deactivates the top bar before that). The job cannot end before
  // the test next waits: its last steps need the lock, which the test holds until then.
  // No result of the live preview may stand in for the operator the job is to run.
  void applyAndWaitForTheOperator() {
    w->liveResult = nullptr;
    holdOperator = true;
    operatorEntered = false;
    w->applyButton->do_callback();
    ASSERT_NE(w->jobs[jobProcess], nullptr);
    const bool entered = waitFor([&] { return operatorEntered.load(); });
    holdOperator = false;
    ASSERT_TRUE(entered);
    ASSERT_FALSE(w->topBar->active());
  }

  // A key pressed while no parameter field holds the keyboard (a focused field keeps
  // keys such as Ctrl+Left for itself).
  void pressKey(int key, int state) {
    Fl::focus(w->window);
    Fl::e_keysym = key;
    Fl::e_state = state;
    Fl::e_text = const_cast<char*>("");
    Fl::e_length = 0;
    Fl::handle(FL_KEYBOARD, w->window);
  }

  std::string normalTitle(const std::string& stem) const {
    return stem + " : Brivane v." + productVersion;
  }
};

// ---- path helpers ----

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

// ---- intake ----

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

// ---- the process job ----

TEST_F(RoadTest, ApplyRunsTheChosenOperatorAndStoresItsFields) {
  openWindow();
  loadPattern(96, 64);
  struct Case {
    int mode;
    std::vector<const char*> texts;
    float values[4];
  };
  const Case cases[] = {
      {modeLogMapping, {"2.2", "0.5"}, {2.2f, 0.5f, 0.0f, 0.0f}},
      {modeReinhard05, {"1.0", "0.3", "0.5", "0.2"}, {1.0f, 0.3f, 0.5f, 0.2f}},
      {modeEclahe, {"4", "2", "2.5"}, {4.0f, 2.0f, 2.5f, 0.0f}},
      {modeReinhard05, {"", "", "", ""}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {modeLogMapping, {"", ""}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {modeEclahe, {"", "", ""}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {modeLogMapping, {"1.5 or so", "abc"}, {1.5f, 0.0f, 0.0f, 0.0f}},
      // No finite number: the field's default, not a picture of one colour.
      {modeReinhard05, {"nan", "inf", "1e400", "-1e39"}, {1.0f, 0.3f, 0.5f, 0.0f}},
      {modeLogMapping, {"-inf", "0.5"}, {1.0f, 0.5f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    setFields(c.mode, c.texts);
    apply();
    Fl_RGB_Image* expected = callOperatorDirectly(c.mode, w->sourcePicture, c.values);
    EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected)) << "mode " << c.mode;
    EXPECT_EQ(w->copyButton->visible() != 0, expected != nullptr);
    EXPECT_EQ(w->saveButton->visible() != 0, expected != nullptr);
    releaseImage(expected);
    float stored[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    w->config->getModeParams(c.mode, stored);
    for (int i = 0; i < operatorParamCount(c.mode); ++i)
      EXPECT_EQ(stored[i], c.values[i]) << "mode " << c.mode << " field " << i;
    EXPECT_EQ(w->config->getLastMode(), c.mode);
    EXPECT_TRUE(w->topBar->active());
    EXPECT_TRUE(w->applyButton->active());
    EXPECT_TRUE(w->rotateLeftButton->active());
    EXPECT_TRUE(w->rotateRightButton->active());
  }
}

TEST_F(RoadTest, EclaheGetsTheFieldsTruncatedTowardZero) {
  openWindow();
  // 96 × 256: 8 regions across divide the width and 9 do not; a negative count means
  // the most regions down (256), which divide the height, while 0, 3 and 4 change
  // nothing or something else. So only 8 and a negative count give this result.
  loadPattern(96, 256);
  setFields(modeEclahe, {"8.9", "-3.7", "1.9"});
  apply();
  Fl_RGB_Image* expected = applyEclahe(w->sourcePicture, 8, -3, 1.9f);
  ASSERT_NE(expected, nullptr);
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected));
  EXPECT_FALSE(sameOrBothNull(expected, w->sourcePicture));
  for (const auto& other : {std::pair<int, int>{9, -3}, {9, -4}, {8, 0}, {8, 3}, {8, 4}}) {
    Fl_RGB_Image* wrong = applyEclahe(w->sourcePicture, other.first, other.second, 1.9f);
    EXPECT_FALSE(sameOrBothNull(wrong, expected)) << other.first << ", " << other.second;
    releaseImage(wrong);
  }
  releaseImage(expected);
  float stored[3] = {};
  w->config->getModeParams(modeEclahe, stored);
  EXPECT_EQ(stored[0], 8.9f);
  EXPECT_EQ(stored[1], -3.7f);
  EXPECT_EQ(stored[2], 1.9f);
}

TEST_F(RoadTest, OperatorFailureHidesCopyAndSaveAndKeepsTheShownPicture) {
  openWindow();
  loadPattern(96, 64);
  setFields(modeLogMapping, {"1.0", "0.0"});
  apply();
  ASSERT_NE(w->resultPicture, nullptr);
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  Fl_RGB_Image* shown = static_cast<Fl_RGB_Image*>(w->viewer->scaledImage()->copy());
  w->paramInputs[0]->value("0.25");
  w->modeChoice->value(-1);  // no operator: the run gives no picture
  apply();
  EXPECT_EQ(w->resultPicture, nullptr);
  EXPECT_FALSE(w->copyButton->visible());
  EXPECT_FALSE(w->saveButton->visible());
  EXPECT_TRUE(sameOrBothNull(w->viewer->scaledImage(), shown));
  delete shown;
  EXPECT_EQ(w->config->getLastMode(), -1);
  EXPECT_TRUE(w->topBar->active());
  EXPECT_TRUE(w->applyButton->active());
}

TEST_F(RoadTest, DropDuringAProcessJobWaitsForItsResult) {
  openWindow();
  loadPattern(1200, 800);
  setFields(modeReinhard05, {"0.61", "0.3", "0.5", "0.0"});
  applyAndWaitForTheOperator();
  drop(path("b.png"));
  // The job ran to its end, where it shows its result and gives the top bar back, before
  // the new picture came in and dropped that result.
  EXPECT_EQ(w->jobs[jobProcess], nullptr);
  EXPECT_TRUE(w->topBar->active());
  float stored[4] = {};
  w->config->getModeParams(modeReinhard05, stored);
  EXPECT_EQ(stored[0], 0.61f);
  EXPECT_EQ(w->fileName, "b.png");
  ASSERT_NE(w->sourcePicture, nullptr);
  EXPECT_EQ(w->sourcePicture->w(), 60);
  EXPECT_EQ(w->resultPicture, nullptr);
  waitForJobs();
  EXPECT_EQ(w->resultPicture, nullptr);
  EXPECT_FALSE(w->copyButton->visible());
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->w());
  EXPECT_EQ(w->viewer->scaledImage()->h(), w->viewer->w() * 40 / 60);
}

TEST_F(RoadTest, ClosingDuringAProcessJobWaitsBeforeTheSettingsAreWritten) {
  openWindow();
  loadPattern(1200, 800);
  setFields(modeLogMapping, {"0.77", "0.125"});
  applyAndWaitForTheOperator();
  closeWindow();
  const std::string settings = readFile(dir / "appdata" / "BRIVANE" / "brivane.cfg");
  const size_t section = settings.find("[p0_p]");
  ASSERT_NE(section, std::string::npos) << settings;
  EXPECT_NE(settings.find("p1=0.770000", section), std::string::npos) << settings;
  EXPECT_NE(settings.find("p2=0.125000", section), std::string::npos) << settings;
}

// ---- rotations ----

TEST_F(RoadTest, RotationsTurnBothPicturesAndFourTurnsGiveThemBack) {
  openWindow();
  loadPattern(300, 200);
  setFields(modeLogMapping, {"1.4", "0.2"});
  apply();
  ASSERT_NE(w->resultPicture, nullptr);
  Fl_RGB_Image* source = static_cast<Fl_RGB_Image*>(w->sourcePicture->copy());
  Fl_RGB_Image* result = static_cast<Fl_RGB_Image*>(w->resultPicture->copy());

  w->rotateRightButton->do_callback();
  waitForJobs();
  Fl_RGB_Image* turnedSource = rotateClockwise(source);
  Fl_RGB_Image* turnedResult = rotateClockwise(result);
  EXPECT_TRUE(sameOrBothNull(w->sourcePicture, turnedSource));
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, turnedResult));
  ASSERT_NE(w->viewer->scaledImage(), nullptr);
  EXPECT_EQ(w->viewer->scaledImage()->h(), w->viewer->h());
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->h() * 200 / 300);
  releaseImage(turnedSource);
  releaseImage(turnedResult);

  // The next apply works on the turned source.
  apply();
  EXPECT_EQ(w->resultPicture->w(), 200);
  EXPECT_EQ(w->resultPicture->h(), 300);
  w->rotateLeftButton->do_callback();
  waitForJobs();
  releaseImage(result);
  result = static_cast<Fl_RGB_Image*>(w->resultPicture->copy());

  for (int turn = 1; turn <= 4; ++turn) {
    pressKey(FL_Left, FL_CTRL);
    waitForJobs();
    EXPECT_EQ(w->sourcePicture->w(), turn % 2 ? 200 : 300) << "turn " << turn;
    EXPECT_EQ(w->resultPicture->w(), turn % 2 ? 200 : 300) << "turn " << turn;
  }
  EXPECT_TRUE(sameOrBothNull(w->sourcePicture, source));
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, result));
  delete source;
  delete result;
}

TEST_F(RoadTest, RotationWaitsNeitherForNorDuringAProcessJob) {
  openWindow();
  pressKey(FL_Left, FL_CTRL);
  // Without a picture only a refresh starts, and it finds nothing to rebuild.
  EXPECT_NE(w->jobs[jobRefresh], nullptr);
  EXPECT_EQ(w->jobs[jobProcess], nullptr);
  EXPECT_EQ(w->jobs[jobSave], nullptr);
  waitForJobs();
  EXPECT_EQ(w->sourcePicture, nullptr);
  EXPECT_EQ(w->viewer->scaledImage(), nullptr);

  loadPattern(800, 600);
  setFields(modeReinhard05, {"1.0", "0.3", "0.5", "0.0"});
  Fl_RGB_Image* source = w->sourcePicture;
  applyAndWaitForTheOperator();
  pressKey(FL_Right, FL_CTRL);
  w->rotateLeftButton->do_callback();
  EXPECT_EQ(w->sourcePicture, source);
  EXPECT_EQ(w->sourcePicture->w(), 800);
  waitForJobs();
  EXPECT_EQ(w->resultPicture->w(), 800);
}

// B held on the viewer shows the photo as it was at the same view; released, the result.
// Turning keeps the two together.
TEST_F(RoadTest, BShowsThePhotoBeforeTheOperatorAndReleasingShowsTheResult) {
  openWindow();
  loadPattern(800, 600);
  Fl_Window* window = w->window;
  const int x = w->viewer->x() + 200,
            y = w->viewer->y() + 150;  // clear of bar, label and histogram
  auto shown = [&] { return shownPixels(window, x, y, 300, 150); };
  auto holdB = [&](bool down) {
    Fl::focus(w->viewer);
    Fl::e_keysym = 'b';
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>(down ? "b" : "");
    Fl::e_length = down ? 1 : 0;
    w->viewer->handle(down ? FL_KEYDOWN : FL_KEYUP);
  };
  for (int turns = 0; turns < 2; ++turns) {
    SCOPED_TRACE(turns);
    if (turns) {
      pressKey(FL_Right, FL_CTRL);
      waitForJobs();
    }
    setFields(modeLogMapping, {"2.2", "1.0"});
    releaseImage(w->resultPicture);
    w->viewer->setImage(w->sourcePicture, fitModeFor(w->sourcePicture));
    w->viewer->setBeforeImage(nullptr);
    window->redraw();
    const auto photo = shown();
    apply();
    const auto result = shown();
    ASSERT_NE(result, photo);
    holdB(true);
    EXPECT_EQ(shown(), photo);
    holdB(false);
    EXPECT_EQ(shown(), result);
  }
}

// ---- the viewer's split view, overlays and whole-picture fit in the window ----

// A key pressed (and, unless held, released) on the viewer, which holds the keyboard after a
// click on the picture.
void keyOnViewer(WMain* m, int key, bool held = false) {
  static char text[2];
  text[0] = static_cast<char>(key);
  Fl::focus(m->viewer);
  Fl::e_keysym = key;
  Fl::e_state = 0;
  Fl::e_text = text;
  Fl::e_length = 1;
  Fl::handle(FL_KEYBOARD, m->window);
  if (held) return;
  Fl::handle(FL_KEYUP, m->window);
}

void leftMouse(WMain* m, int event, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = m->window->x() + x;
  Fl::e_y_root = m->window->y() + y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = event == FL_RELEASE ? 0 : FL_BUTTON1;
  Fl::handle(event, m->window);
}

void leftDrag(WMain* m, int fromX, int fromY, int toX, int toY) {
  leftMouse(m, FL_PUSH, fromX, fromY);
  leftMouse(m, FL_DRAG, (fromX + toX) / 2, (fromY + toY) / 2);
  leftMouse(m, FL_DRAG, toX, toY);
  leftMouse(m, FL_RELEASE, toX, toY);
}

using Rows = std::vector<unsigned char>;

// The first pixel of rows `width` wide where `got` is not `want(x, y)`, or "".
std::string firstDifference(const Rows& got, int width,
                            const std::function<const unsigned char*(int, int)>& want) {
  const int height = static_cast<int>(got.size() / 3 / width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &got[(static_cast<size_t>(y) * width + x) * 3];
      const unsigned char* q = want(x, y);
      if (q && std::memcmp(p, q, 3) != 0)
        return "at (" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(p[0]) +
               " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + ", expected " +
               std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]);
    }
  return "";
}

// The pixel (x, y) of rows `width` wide.
const unsigned char* rowPixel(const Rows& rows, int width, int x, int y) {
  return &rows[(static_cast<size_t>(y) * width + x) * 3];
}

// S shows the photo (as B shows it) left of the divider and the result right of it at the
// view there is; pans, zooms and the divider's drag keep it so.
TEST_F(RoadTest, SSplitsThePhotoAndTheResultAtOneViewAndTheDividerDrags) {
  openWindow();
  loadPattern(800, 600);
  setFields(modeLogMapping, {"2.2", "1.0"});
  apply();
  // Below the bar and the labels, above the histogram.
  const int top = 90, rows = 250, width = 790;
  auto shown = [&] { return shownPixels(w->window, 0, top, width, rows); };
  auto expectSplit = [&](const char* view) {
    SCOPED_TRACE(view);
    const Rows split = shown();
    const int column = w->viewer->splitColumn();
    ASSERT_TRUE(w->viewer->splitShown());
    keyOnViewer(w, 's');
    ASSERT_FALSE(w->viewer->splitShown());
    const Rows result = shown();
    keyOnViewer(w, 'b', true);
    const Rows photo = shown();
    keyOnViewer(w, 'b');
    keyOnViewer(w, 's');
    ASSERT_NE(photo, result);
    EXPECT_EQ(shown(), split);
    EXPECT_EQ(firstDifference(split, width,
                              [&](int x, int y) -> const unsigned char* {
                                if (std::abs(x - column) <= splitDividerWidth / 2) return nullptr;
                                return rowPixel(x < column ? photo : result, width, x, y);
                              }),
              "");
    // The divider shows, in its own colour, whatever lies beneath.
    EXPECT_NE(firstDifference(split, width,
                              [&](int x, int y) -> const unsigned char* {
                                return x == column ? rowPixel(result, width, x, y) : nullptr;
                              }),
              "");
  };
  const Rows result = shown();
  keyOnViewer(w, 's');
  EXPECT_EQ(w->viewer->splitColumn(), 395);
  expectSplit("start fit, divider in the middle");

  // Grabbed near its column the divider follows the pointer, and the picture stays.
  leftDrag(w, 397, 200, 200, 260);
  EXPECT_EQ(w->viewer->splitColumn(), 200);
  expectSplit("divider dragged");

  // Anywhere else a drag pans both halves together, as zoom does.
  Fl::e_x = 600;
  Fl::e_y = 250;
  keyOnViewer(w, '1');
  leftDrag(w, 600, 250, 540, 200);
  EXPECT_EQ(w->viewer->splitColumn(), 200);
  expectSplit("100 %, panned");

  // Past the edges the divider stops at them; S again gives back the result alone.
  leftDrag(w, 200, 200, -40, 200);
  EXPECT_EQ(w->viewer->splitColumn(), 0);
  leftDrag(w, 1, 200, 2000, 200);
  EXPECT_EQ(w->viewer->splitColumn(), 790);
  keyOnViewer(w, '0');
  keyOnViewer(w, 's');
  EXPECT_EQ(shown(), result);

  // Without a result there is nothing to compare: S changes nothing, and a new photo ends
  // the split.
  keyOnViewer(w, 's');
  loadPattern(640, 480);
  EXPECT_FALSE(w->viewer->splitShown());
  const Rows photo = shown();
  keyOnViewer(w, 's');
  EXPECT_FALSE(w->viewer->splitShown());
  EXPECT_EQ(shown(), photo);
}

// A photo whose result clips: a white block turns red under W, a black one blue.
Fl_RGB_Image* photoWithClippedBlocks() {
  Fl_RGB_Image* picture = patternPicture(800, 600);
  unsigned char* p = mutablePixelsOf(picture);
  for (int y = 100; y < 400; ++y)
    for (int x = 100; x < 300; ++x) {
      std::memset(p + (y * 800 + x) * 3, y < 250 ? 255 : 0, 3);
      std::memset(p + (y * 800 + x + 400) * 3, y < 250 ? 0 : 255, 3);
    }
  return picture;
}

// H and W change only the view and toggle back to the same pixels; W paints red where a
// shown pixel has a channel at 255 and blue where all are 0, and the result, a saved file
// and a copy stay the picture itself.
TEST_F(RoadTest, HAndWToggleTheViewOnlyAndWMarksTheClippedPixels) {
  openWindow();
  w->acceptPicture(photoWithClippedBlocks(), path("blocks.png"));
  waitForJobs();
  setFields(modeLogMapping, {"2.2", "1.0"});
  apply();
  const Rows resultBytes = bytesOf(w->resultPicture);
  const int width = 790;
  // Under the bar, down to the histogram's top.
  auto shown = [&] { return shownPixels(w->window, 0, 50, width, 290); };
  const Rows plain = shown();

  keyOnViewer(w, 'w');
  EXPECT_TRUE(w->viewer->clippingShown());
  const Rows warned = shown();
  static const unsigned char red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  int reds = 0, blues = 0;
  EXPECT_EQ(firstDifference(warned, width,
                            [&](int x, int y) -> const unsigned char* {
                              const unsigned char* p = rowPixel(plain, width, x, y);
                              if (p[0] == 255 || p[1] == 255 || p[2] == 255) return ++reds, red;
                              if (p[0] == 0 && p[1] == 0 && p[2] == 0) return ++blues, blue;
                              return p;
                            }),
            "");
  EXPECT_GT(reds, 20000);
  EXPECT_GT(blues, 20000);
  // The white block's middle on screen, and the black one's.
  EXPECT_EQ(std::memcmp(rowPixel(warned, width, 197, 120), red, 3), 0);
  EXPECT_EQ(std::memcmp(rowPixel(warned, width, 197, 250), blue, 3), 0);

  // The result stays as the operator made it, and so do its file and its copy.
  EXPECT_EQ(bytesOf(w->resultPicture), resultBytes);
  setFileDialog([&](const FileDialogRequest&, std::string& picked) {
    picked = path("warned.png");
    return 0;
  });
  w->saveButton->do_callback();
  waitForJobs();
  const PictureGuard saved(readPicture(path("warned.png")));
  ASSERT_NE(saved.get(), nullptr);
  EXPECT_EQ(bytesOf(saved.get()), resultBytes);
  {
    NotifyWatch watch(w->window, true);
    w->copyButton->do_callback();
  }
  std::string bmp;
  ASSERT_TRUE(readClipboard("image/bmp", dir / "warned.bmp", bmp));
  EXPECT_TRUE(bmpShows(bmp, w->resultPicture));

  keyOnViewer(w, 'w');
  EXPECT_FALSE(w->viewer->clippingShown());
  EXPECT_EQ(shown(), plain);

  // H takes the histogram from the bottom-left corner and nothing else, and puts it back.
  auto corner = [&] { return shownPixels(w->window, 0, 340, 256, 100); };
  const Rows withHistogram = corner();
  keyOnViewer(w, 'h');
  EXPECT_FALSE(w->viewer->histogramShown());
  EXPECT_NE(corner(), withHistogram);
  EXPECT_EQ(shown(), plain);
  keyOnViewer(w, 'h');
  EXPECT_TRUE(w->viewer->histogramShown());
  EXPECT_EQ(corner(), withHistogram);
}

// Red rows on top and blue ones at the bottom, which the start fit cuts off.
Fl_RGB_Image* photoWithBandedEdges() {
  Fl_RGB_Image* picture = patternPicture(800, 600);
  paintEdgeBands(picture, 30);
  return picture;
}

// F in the default window fits the whole photo below the top bar, every row in view; with the
// bar hidden it fits the whole window, and 0 still gives the start fit.
TEST_F(RoadTest, FFitsEveryRowBelowTheBarAndTheWholeWindowWithoutIt) {
  openWindow();
  ASSERT_EQ(w->window->w(), 790);
  ASSERT_EQ(w->window->h(), 440);
  w->acceptPicture(photoWithBandedEdges(), path("bands.png"));
  waitForJobs();
  keyOnViewer(w, 'h');  // the histogram would cover the bottom-left corner
  const PictureGuard photo(photoWithBandedEdges());
  auto shownBelow = [&](int top) { return shownPixels(w->window, 0, top, 790, 440 - top); };
  const Rows startFit = shownBelow(50);
  // The picture placed at (left, top), black around it, in the rows from `from` down.
  auto expectFitted = [&](const Fl_RGB_Image* fitted, int left, int top, const char* how) {
    SCOPED_TRACE(how);
    static const unsigned char black[3] = {0, 0, 0};
    EXPECT_EQ(firstDifference(shownBelow(top), 790,
                              [&](int x, int y) -> const unsigned char* {
                                if (x < left || x >= left + fitted->w()) return black;
                                return pixelsOf(fitted) +
                                       (static_cast<size_t>(y) * fitted->w() + x - left) * 3;
                              }),
              "");
  };
  // 800 × 600 into 790 × 390 is 0.65: 520 × 390 from row 50, 135 black columns each side.
  keyOnViewer(w, 'f');
  const PictureGuard belowBar(rescale(photo.get(), 520, 390, filterBox));
  expectFitted(belowBar.get(), 135, 50, "bar shown");
  // The whole picture is in view: a drag has nothing to move.
  leftDrag(w, 400, 200, 430, 170);
  expectFitted(belowBar.get(), 135, 50, "dragged");
  EXPECT_EQ(shownPixels(w->window, 395, 50, 1, 1), (Rows{255, 0, 0})) << "the first row";
  EXPECT_EQ(shownPixels(w->window, 395, 439, 1, 1), (Rows{0, 0, 255})) << "the last row";

  // Space hides the bar: 586 × 440 from the top, 102 black columns on the left.
  pressKey(' ', 0);
  ASSERT_FALSE(w->topBar->visible());
  const PictureGuard wholeWindow(rescale(photo.get(), 586, 440, filterBox));
  expectFitted(wholeWindow.get(), 102, 0, "bar hidden");

  pressKey(' ', 0);
  ASSERT_TRUE(w->topBar->visible());
  expectFitted(belowBar.get(), 135, 50, "bar shown again");
  keyOnViewer(w, '0');
  EXPECT_EQ(shownBelow(50), startFit);
}

// H's choice is kept in the settings: the next window shows or hides the histogram alike.
TEST_F(RoadTest, TheHistogramChoiceSurvivesARestart) {
  Rows corners[2];  // hidden, shown
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    openWindow();
    loadPattern(800, 600);
    const bool shown = run != 1;
    EXPECT_EQ(w->viewer->histogramShown(), shown);
    const Rows corner = shownPixels(w->window, 0, 340, 256, 100);
    if (run == 0)
      corners[1] = corner;
    else
      EXPECT_EQ(corner, corners[shown]);
    keyOnViewer(w, 'h');
    if (run == 0) corners[0] = shownPixels(w->window, 0, 340, 256, 100);
    closeWindow();
  }
  EXPECT_NE(corners[0], corners[1]);
  EXPECT_NE(readFile(dir / "appdata" / "BRIVANE" / "brivane.cfg").find("\nhistogram=0\r\n"),
            std::string::npos);
}

// ---- the live preview ----

// Keys and wheel turns as the toolkit delivers them, through the window's own dispatch.
class LiveInput {
public:
  explicit LiveInput(WMain* window) : w(window) {}

  void key(int keysym, int state, const char* text = "") {
    std::snprintf(buffer, sizeof buffer, "%s", text);
    Fl::e_keysym = keysym;
    Fl::e_state = state;
    Fl::e_text = buffer;
    Fl::e_length = static_cast<int>(std::strlen(buffer));
    Fl::handle(FL_KEYBOARD, w->window);
  }

  // Replaces the field's text as a user does: the field takes the keyboard, its text is
  // selected, and each character is a key of its own.
  void type(Fl_ParameterField* field, const std::string& text) {
    Fl::focus(field);
    field->position(field->size(), 0);
    for (char c : text) {
      const char typed[2] = {c, '\0'};
      key(static_cast<unsigned char>(c), 0, typed);
    }
  }

  // The pointer moved over the widget, then the wheel turned by dy notches there.
  void wheel(Fl_Widget* over, int dy, int state) {
    Fl::e_x = over->x() + over->w() / 2;
    Fl::e_y = over->y() + over->h() / 2;
    Fl::e_x_root = Fl::e_x + w->window->x();
    Fl::e_y_root = Fl::e_y + w->window->y();
    Fl::e_state = state;
    Fl::handle(FL_MOVE, w->window);
    Fl::e_dx = 0;
    Fl::e_dy = dy;
    Fl::handle(FL_MOUSEWHEEL, w->window);
  }

private:
  WMain* w;
  char buffer[8] = {};
};

// The event loop runs for a while, with every timer that falls due in it.
void letTimePass(double seconds) {
  waitFor([] { return false; }, seconds);
}

// What the viewer shows clear of the bar and the histogram.
std::vector<unsigned char> shownView(WMain* w) { return shownPixels(w->window, 280, 60, 500, 260); }

// The operator's result on the window's photo for these field texts, as apply reads them.
Fl_RGB_Image* expectedFor(WMain* w, int mode, const std::vector<float>& values) {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::copy(values.begin(), values.end(), v);
  return callOperatorDirectly(mode, w->sourcePicture, v);
}

TEST_F(RoadTest, LiveTypingChangesThePictureAndApplyThenChangesNothing) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  struct Case {
    int mode;
    std::vector<const char*> start;
    int field;
    const char* typed;
    std::vector<float> values;
  };
  const Case cases[] = {
      {modeLogMapping, {"1.00", "0.00"}, 0, "2.2", {2.2f, 0.0f}},
      {modeReinhard05, {"1.00", "0.30", "0.50", "0.00"}, 2, "0.9", {1.0f, 0.3f, 0.9f, 0.0f}},
      {modeEclahe, {"2.00", "2.00", "1.90"}, 0, "4", {4.0f, 2.0f, 1.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    setFields(c.mode, c.start);
    const auto before = shownView(w);
    input.type(w->paramInputs[c.field], c.typed);
    EXPECT_EQ(shownView(w), before) << "nothing before the pause after the last key";
    waitForJobs();
    const auto live = shownView(w);
    EXPECT_NE(live, before);
    PictureGuard expected(expectedFor(w, c.mode, c.values));
    EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
    EXPECT_TRUE(w->copyButton->visible());
    EXPECT_TRUE(w->saveButton->visible());
    EXPECT_EQ(Fl::focus(), w->paramInputs[c.field]) << "the field keeps the keyboard";
    apply();
    EXPECT_EQ(shownView(w), live);
    EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
    float stored[4] = {};
    w->config->getModeParams(c.mode, stored);
    EXPECT_EQ(stored[c.field], c.values[c.field]);
  }
}

// The newer value wins over one whose full-size result is still being made.
TEST_F(RoadTest, LiveAStaleValueNeverWins) {
  openWindow();
  loadPattern(1200, 800);
  LiveInput input(w);
  setFields(modeLogMapping, {"1.00", "0.00"});
  holdOperator = true;
  operatorEntered = false;
  input.type(w->paramInputs[0], "2.2");
  ASSERT_TRUE(waitFor([&] { return operatorEntered.load(); }));
  // 2.2's preview is painted and its full result is being made: 1.5 comes now.
  const auto preview22 = shownView(w);
  input.type(w->paramInputs[0], "1.5");
  ASSERT_TRUE(waitFor([&] { return !Fl::has_timeout(WMain::liveTimeout, w); }));
  holdOperator = false;
  waitForJobs();
  const auto live = shownView(w);
  EXPECT_NE(live, preview22);
  PictureGuard expected(expectedFor(w, modeLogMapping, {1.5f, 0.0f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
  apply();
  EXPECT_EQ(shownView(w), live);
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

TEST_F(RoadTest, LiveUpDownAndTheWheelStepAtOnce) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  enum How { keyUp, keyDown, wheelUp, wheelDown };
  struct Case {
    int mode;
    std::vector<const char*> start;
    int field;
    How how;
    int state;
    const char* shown;
    std::vector<float> values;
    bool changes = true;
  };
  const Case cases[] = {
      {modeLogMapping, {"1.00", "0.00"}, 0, keyUp, 0, "1.10", {1.1f, 0.0f}},
      {modeLogMapping, {"1.00", "0.00"}, 0, keyDown, 0, "0.90", {0.9f, 0.0f}},
      {modeLogMapping, {"1.00", "0.00"}, 0, keyUp, FL_SHIFT, "2.00", {2.0f, 0.0f}},
      {modeLogMapping, {"2.2", "0.00"}, 0, wheelUp, 0, "2.30", {2.3f, 0.0f}},
      {modeLogMapping, {"2.2", "0.00"}, 1, wheelUp, FL_SHIFT, "1.00", {2.2f, 1.0f}},
      {modeLogMapping, {"9.95", "0.00"}, 0, keyUp, 0, "10.00", {10.0f, 0.0f}},  // the top
      {modeReinhard05,
       {"1.00", "0.45", "0.50", "0.00"},
       1,
       wheelDown,
       0,
       "0.35",
       {1.0f, 0.35f, 0.5f, 0.0f}},
      {modeReinhard05,
       {"1.00", "0.30", "0.95", "0.00"},
       2,
       keyUp,
       FL_SHIFT,
       "1.00",
       {1.0f, 0.3f, 1.0f, 0.0f}},  // the top
      // The bottom: the values of the picture shown, which stays.
      {modeReinhard05,
       {"1.00", "0.30", "0.50", "0.00"},
       3,
       keyDown,
       0,
       "0.00",
       {1.0f, 0.3f, 0.5f, 0.0f},
       false},
      {modeEclahe, {"2.00", "2.00", "1.90"}, 0, keyUp, 0, "3.00", {3.0f, 2.0f, 1.9f}},
      {modeEclahe, {"2.00", "2.00", "1.90"}, 1, wheelUp, FL_SHIFT, "12.00", {2.0f, 12.0f, 1.9f}},
      {modeEclahe, {"5.00", "2.00", "1.90"}, 0, keyDown, 0, "4.00", {4.0f, 2.0f, 1.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    setFields(c.mode, c.start);
    const auto before = shownView(w);
    Fl_ParameterField* field = w->paramInputs[c.field];
    if (c.how == keyUp || c.how == keyDown) {
      Fl::focus(field);
      input.key(c.how == keyUp ? FL_Up : FL_Down, c.state);
    } else {
      input.wheel(field, c.how == wheelUp ? -1 : 1, c.state);
    }
    EXPECT_STREQ(field->value(), c.shown);
    EXPECT_EQ(w->jobs[jobLive] != nullptr, c.changes)
        << "a step is a change at once, with no pause";
    waitForJobs();
    EXPECT_EQ(shownView(w) != before, c.changes);
    PictureGuard expected(expectedFor(w, c.mode, c.values));
    EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
  }
  // Choosing another operator shows it at once too.
  w->modeChoice->value(modeReinhard05);
  w->modeChoice->do_callback();
  EXPECT_NE(w->jobs[jobLive], nullptr);
  waitForJobs();
  PictureGuard expected(expectedFor(w, modeReinhard05, {1.0f, 0.3f, 0.5f, 0.0f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

TEST_F(RoadTest, LiveAValueThatCannotBeUsedKeepsThePictureAndMarksTheField) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  struct Case {
    int mode;
    int field;
    const char* typed;
  };
  const Case cases[] = {
      // No number, or more than one (the field takes only the characters of numbers).
      {modeLogMapping, 0, "-"},
      {modeLogMapping, 0, "."},
      {modeLogMapping, 0, "1e"},
      {modeLogMapping, 1, "1e400"},
      {modeEclahe, 1, "-"},
      {modeLogMapping, 0, "1.5-2"},
      // Numbers outside the tooltips' ranges.
      {modeLogMapping, 0, "12"},
      {modeLogMapping, 0, "-10.5"},
      {modeLogMapping, 1, "-0.1"},
      {modeReinhard05, 1, "0.2"},
      {modeReinhard05, 2, "1.01"},
      {modeEclahe, 0, "17"},
      {modeEclahe, 2, "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    setFields(c.mode, {});
    w->resetParameters();
    waitForJobs();
    Fl_ParameterField* field = w->paramInputs[c.field];
    const Fl_Color normal = field->color();
    const Fl_RGB_Image* result = w->resultPicture;
    const auto before = shownView(w);
    input.type(field, c.typed);
    EXPECT_EQ(field->color(), fieldErrorColour);
    letTimePass(0.3);
    waitForJobs();
    EXPECT_EQ(shownView(w), before) << "the last good picture stays";
    EXPECT_EQ(w->resultPicture, result);
    // A good value again: the field's own colour.
    w->resetParameters();
    EXPECT_EQ(field->color(), normal);
  }
  // Apply runs as it always did: a value beyond the tooltip's range is the operator's to use.
  setFields(modeLogMapping, {"12", "0.5"});
  apply();
  PictureGuard expected(expectedFor(w, modeLogMapping, {12.0f, 0.5f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

TEST_F(RoadTest, LiveOffChangesNothingUntilApplyAndIsKept) {
  openWindow();
  loadPattern(600, 400);
  LiveInput input(w);
  setFields(modeLogMapping, {"1.00", "0.00"});
  const Fl_Menu_Item& item = w->popupMenu->menu()[menuLivePreview];
  EXPECT_STREQ(item.label(), "Live preview");
  EXPECT_TRUE(item.value()) << "on by default";
  w->popupMenu->picked(&item);
  EXPECT_FALSE(w->livePreview);
  const auto before = shownView(w);
  input.type(w->paramInputs[0], "2.2");
  Fl::focus(w->paramInputs[1]);
  input.key(FL_Up, 0);
  w->modeChoice->value(modeEclahe);
  w->modeChoice->do_callback();
  w->modeChoice->value(modeLogMapping);
  w->modeChoice->do_callback();
  input.type(w->paramInputs[0], "2.2");
  input.key(FL_Down, 0);
  EXPECT_EQ(w->jobs[jobLive], nullptr);
  EXPECT_FALSE(Fl::has_timeout(WMain::liveTimeout, w));
  letTimePass(0.3);
  EXPECT_EQ(shownView(w), before);
  apply();
  EXPECT_NE(shownView(w), before);
  PictureGuard expected(expectedFor(w, modeLogMapping, {2.1f, 0.0f}));
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));

  closeWindow();
  openWindow();
  EXPECT_FALSE(w->livePreview);
  EXPECT_FALSE(w->popupMenu->menu()[menuLivePreview].value());
  w->popupMenu->picked(&w->popupMenu->menu()[menuLivePreview]);
  EXPECT_TRUE(w->livePreview);
}

// Many changes in a row, each one while the full-size result of an earlier one is being
// made: the last one's exact result is what stays, and apply changes nothing.
TEST_F(RoadTest, LiveFastSuccessiveEditsWhileAFullResultIsComputing) {
  openWindow();
  loadPattern(1600, 1000);
  LiveInput input(w);
  setFields(modeReinhard05, {"1.00", "0.30", "0.50", "0.00"});
  Fl_ParameterField* intensity = w->paramInputs[0];
  for (int i = 0; i < 24; ++i) {
    switch (i % 4) {
      case 0:
        Fl::focus(intensity);
        input.key(FL_Up, i % 8 ? 0 : FL_SHIFT);
        break;
      case 1:
        input.wheel(w->paramInputs[2], 1, 0);
        break;
      case 2:
        input.type(intensity, i % 8 == 2 ? "0.7" : "1.3");
        break;
      default:
        Fl::focus(intensity);
        input.key(FL_Down, 0);
        break;
    }
    Fl::wait(0.002 * (i % 3));
  }
  input.type(w->paramInputs[3], "0.25");
  waitForJobs();
  const auto live = shownView(w);
  float values[4] = {};
  w->appliedValues(modeReinhard05, values);
  PictureGuard expected(
      expectedFor(w, modeReinhard05, {values[0], values[1], values[2], values[3]}));
  EXPECT_EQ(values[3], 0.25f);
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
  apply();
  EXPECT_EQ(shownView(w), live);
  EXPECT_TRUE(samePixels(w->resultPicture, expected.get()));
}

// ---- the save flow ----

class SaveTest : public RoadTest {
protected:
  std::vector<FileDialogRequest> asked;
  std::vector<std::string> answers;  // one picked path per dialog; empty means cancel
  std::function<void()> whileOpen;   // runs inside the dialog
  bool savingWhileOpen = false, buttonsInactiveWhileOpen = false;

  void SetUp() override {
    RoadTest::SetUp();
    setFileDialog([this](const FileDialogRequest& request, std::string& picked) {
      if (request.type == Fl_Native_File_Chooser::BROWSE_FILE) {
        picked = path("c.jpg");
        return 0;
      }
      asked.push_back(request);
      savingWhileOpen = w->saving;
      buttonsInactiveWhileOpen = !w->copyButton->active() && !w->saveButton->active();
      if (whileOpen) whileOpen();
      const std::string answer = answers.empty() ? std::string() : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      if (answer.empty()) return 1;
      picked = answer;
      return 0;
    });
  }

  void save() {
    w->saveButton->do_callback();
    waitForJobs();
  }

  // Starts saving a large noisy result of a loaded pattern into noise.png: it takes long
  // enough to write for the loop to see every step. Returns the result.
  Fl_RGB_Image* startSavingNoise(unsigned width, unsigned height) {
    openWindow();
    loadPattern(width, height);
    Fl_RGB_Image* noise = noisePicture(2400, 2400);
    w->resultPicture = noise;
    w->saveButton->show();
    answers = {path("noise.png")};
    w->saveButton->do_callback();
    return noise;
  }

  void loadAndApply() {
    openWindow();
    drop(copyOf("c.jpg", "photo.jpg"));
    setFields(modeEclahe, {"2", "2", "1.9"});
    apply();
    ASSERT_NE(w->resultPicture, nullptr);
  }
};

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

long brightnessOf(const std::vector<unsigned char>& pixels) {
  long sum = 0;
  for (unsigned char value : pixels) sum += value;
  return sum;
}

// During a job the bar is inactive and must look it on the screen: greyed as a whole
// paint of the inactive bar shows it, darker than the live bar.
TEST_F(RoadTest, TheBarLooksInactiveDuringAJob) {
  openWindow();
  loadPattern(400, 300);
  waitFor([] { return false; }, 0.3);
  const int barWidth = w->window->w();
  const std::vector<unsigned char> live = shownPixels(w->window, 0, 0, barWidth, 50);
  holdOperator = true;
  operatorEntered = false;
  w->applyButton->do_callback();
  // Nothing else wakes the loop here: the job must, once it has turned the bar inactive,
  // or the bar is not painted until the next event. The watchdog only ends a loop left
  // asleep.
  bool asleep = false;
  Fl_Timeout_Handler watchdog = [](void* flag) { *static_cast<bool*>(flag) = true; };
  Fl::add_timeout(20.0, watchdog, &asleep);
  while (w->topBar->active() && !asleep) Fl::wait(1e6);
  Fl::remove_timeout(watchdog, &asleep);
  EXPECT_FALSE(asleep) << "the job left the loop asleep";
  ASSERT_TRUE(waitFor([&] { return operatorEntered.load(); }));
  waitFor([] { return false; }, 0.3);
  const std::vector<unsigned char> midJob = shownPixels(w->window, 0, 0, barWidth, 50);
  if (const char* keep = std::getenv("BRIVANE_SCREENSHOT")) [[maybe_unused]]
    const int shot = std::system((std::string("import -window root '") + keep + "'").c_str());
  w->window->redraw();
  waitFor([] { return false; }, 0.3);
  const std::vector<unsigned char> wholePaint = shownPixels(w->window, 0, 0, barWidth, 50);
  holdOperator = false;
  waitForJobs();
  EXPECT_EQ(midJob, wholePaint) << "the bar was not repainted when it went inactive";
  // Greyed text on the dark bar is lighter than live text; the pictures are darker.
  const struct {
    const char* name;
    int x, y, width, height;
    bool darker;
  } parts[] = {{"operator choice", 50, 12, 120, 25, true},
               {"P.1", 210, 12, 50, 25, false},
               {"R", 505, 12, 20, 25, false},
               {"load", 540, 10, 30, 30, true}};
  for (const auto& part : parts) {
    auto cut = [&](const std::vector<unsigned char>& bar) {
      std::vector<unsigned char> piece;
      for (int y = part.y; y < part.y + part.height; ++y) {
        const auto row = bar.begin() + (static_cast<size_t>(y) * barWidth + part.x) * 3;
        piece.insert(piece.end(), row, row + part.width * 3);
      }
      return piece;
    };
    EXPECT_NE(cut(midJob), cut(live)) << part.name;
    EXPECT_EQ(brightnessOf(cut(midJob)) < brightnessOf(cut(live)), part.darker) << part.name;
  }
}

// ---- the clipboard ----

struct CopyCase {
  int policy;
  unsigned width, height, depth;
  unsigned copiedWidth, copiedHeight;  // 0 × 0: nothing is copied
};

class CopyTest : public RoadTest, public ::testing::WithParamInterface<CopyCase> {
protected:
  pid_t textOwner = 0;
  void TearDown() override {
    RoadTest::TearDown();
    if (textOwner) endProcess(textOwner);
  }
};

TEST_P(CopyTest, PlacesTheResultAtThePolicysSize) {
  const CopyCase& c = GetParam();
  openWindowWithPolicy(c.policy);
  ASSERT_EQ(w->config->getResizeCopy(), c.policy);
  // Something else on the clipboard first, to see whether the copy replaced it.
  textOwner = offerTextFromAnotherProgram(dir, "marker");
  ASSERT_NE(textOwner, 0);
  w->resultPicture = patternPicture(c.width, c.height, c.depth);
  w->copyButton->show();
  NotifyWatch watch(w->window, true);
  w->copyButton->do_callback();
  EXPECT_TRUE(w->window->active());
  EXPECT_TRUE(w->copyButton->active());
  std::string bytes;
  if (c.copiedWidth == 0) {
    EXPECT_FALSE(watch.seen.shown);
    ASSERT_TRUE(readClipboard("UTF8_STRING", dir / "clip.txt", bytes));
    EXPECT_EQ(bytes, "marker");
    return;
  }
  EXPECT_TRUE(watch.seen.shown);
  EXPECT_TRUE(watch.seen.textMatches);
  EXPECT_TRUE(watch.seen.ownerInactive);
  ASSERT_TRUE(readClipboard("TARGETS", dir / "targets.txt", bytes));
  EXPECT_NE(bytes.find("image/bmp"), std::string::npos) << bytes;
  ASSERT_TRUE(readClipboard("image/bmp", dir / "clip.bmp", bytes));
  Fl_RGB_Image* expected =
      c.policy == 0 ? static_cast<Fl_RGB_Image*>(w->resultPicture->copy())
                    : rescale(w->resultPicture, c.copiedWidth, c.copiedHeight, filterBilinear);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(static_cast<unsigned>(expected->w()), c.copiedWidth);
  EXPECT_EQ(static_cast<unsigned>(expected->h()), c.copiedHeight);
  EXPECT_TRUE(bmpShows(bytes, expected));
  releaseImage(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, CopyTest,
    ::testing::Values(CopyCase{0, 4000, 3000, 3, 4000, 3000},
                      CopyCase{1, 4000, 3000, 3, 2048, 1536}, CopyCase{1, 1000, 3000, 3, 682, 2048},
                      CopyCase{1, 3000, 4000, 3, 2048, 2730}, CopyCase{1, 800, 600, 3, 800, 600},
                      CopyCase{0, 33, 17, 4, 33, 17}, CopyCase{2, 800, 600, 3, 0, 0},
                      CopyCase{-1, 800, 600, 3, 0, 0}));

TEST_F(RoadTest, CopyWithoutAResultDoesNothing) {
  openWindowWithPolicy(1);
  NotifyWatch watch(w->window, true);
  pressKey('c', FL_CTRL);
  EXPECT_FALSE(watch.seen.shown);
  EXPECT_TRUE(w->window->active());
}

TEST_F(RoadTest, APictureDroppedWhileTheConfirmationShowsIsRefused) {
  openWindowWithPolicy(1);
  loadPattern(64, 48);
  w->resultPicture = patternPicture(64, 48);
  w->copyButton->show();
  NotifyWatch watch(w->window, true);
  bool dropped = false;
  watch.whileShown = [&] {
    drop(path("b.png"));
    dropped = true;
  };
  // This job waits for the lock, which the copy keeps until its confirmation has closed:
  // a drop that waited for the job meanwhile would wait for ever.
  w->startJob(jobRefresh);
  pressKey('c', FL_CTRL);
  EXPECT_TRUE(watch.seen.shown);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(w->fileName, "pattern.png");
  waitForJobs();
  drop(path("b.png"));
  EXPECT_EQ(w->fileName, "b.png");
}

TEST_F(RoadTest, TheConfirmationClosesItselfAfterThreeSeconds) {
  openWindowWithPolicy(1);
  w->resultPicture = patternPicture(64, 48);
  w->copyButton->show();
  NotifyWatch watch(w->window, false);
  const auto start = Clock::now();
  pressKey('c', FL_CTRL);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(watch.seen.shown);
  EXPECT_TRUE(watch.seen.textMatches);
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(notifyWindow(), nullptr);
  EXPECT_TRUE(w->window->active());
}

// ---- undo, redo and the window's keys ----

// A key as the X server delivers it to the window while the widget holds the keyboard.
void pressKeyIn(WMain* m, Fl_Widget* focus, int key, int state) {
  Fl::focus(focus);
  Fl::e_keysym = key;
  Fl::e_state = state;
  const bool enter = key == FL_Enter || key == FL_KP_Enter;
  Fl::e_text = const_cast<char*>(enter ? "\r" : "");
  Fl::e_length = enter ? 1 : 0;
  Fl::handle(FL_KEYBOARD, m->window);
}

// What the window shows, its result and its fields, to compare with later.
struct Shown {
  std::vector<unsigned char> pixels;  // the view below the bar, clear of the histogram
  PictureGuard result;
  int mode = 0;
  std::vector<std::string> fields;
  int sourceWidth = 0;

  explicit Shown(const WMain& m)
      : pixels(shownPixels(m.window, 280, 60, 480, 360)),
        result(m.resultPicture ? static_cast<Fl_RGB_Image*>(m.resultPicture->copy()) : nullptr),
        mode(m.modeChoice->value()),
        sourceWidth(m.sourcePicture->w()) {
    for (const Fl_Float_Input* field : m.paramInputs) fields.emplace_back(field->value());
  }
};

// The window shows what it showed then: the same pixels (AE 0), result, operator and fields.
void expectShowing(const WMain& m, const Shown& then, bool withFields = true) {
  const Shown now(m);
  EXPECT_TRUE(now.pixels == then.pixels);
  EXPECT_TRUE(sameOrBothNull(now.result.get(), then.result.get()));
  EXPECT_EQ(now.sourceWidth, then.sourceWidth);
  EXPECT_EQ(m.copyButton->visible() != 0, then.result != nullptr);
  EXPECT_EQ(m.saveButton->visible() != 0, then.result != nullptr);
  if (!withFields) return;
  EXPECT_EQ(now.mode, then.mode);
  EXPECT_EQ(now.fields, then.fields);
}

TEST_F(RoadTest, UndoAndRedoGoThroughTheAppliedPictures) {
  openWindow();
  loadPattern(300, 200);
  std::vector<Shown> shown;
  shown.emplace_back(*w);
  const struct {
    int mode;
    std::vector<const char*> texts;
  } applies[] = {
      // As the fields show values back; three decimals show as typed, so going back applies
      // that very value.
      {modeLogMapping, {"1.234", "0.50"}},
      {modeReinhard05, {"1.00", "0.30", "0.50", "0.20"}},
      {modeEclahe, {"3.00", "2.00", "2.50"}},
  };
  for (const auto& a : applies) {
    setFields(a.mode, a.texts);
    apply();
    shown.emplace_back(*w);
  }
  EXPECT_EQ(shown[1].fields[0], "1.234");
  // The same values once more are no state of their own.
  apply();
  EXPECT_EQ(w->history.size(), 4u);

  // Ctrl+Z from the viewer, a field or the operator choice alike.
  Fl_Widget* const focus[] = {w->viewer, w->paramInputs[2], w->modeChoice};
  for (int k = 2; k >= 0; --k) {
    SCOPED_TRACE("undo to " + std::to_string(k));
    pressKeyIn(w, focus[k], 'z', FL_CTRL);
    waitForJobs();
    // Going back to the photo leaves the operator and its fields as they were.
    expectShowing(*w, shown[k], k > 0);
  }
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[0], false);

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("redo to " + std::to_string(k));
    if (k == 2)
      pressKeyIn(w, w->paramInputs[0], 'y', FL_CTRL);
    else
      pressKeyIn(w, w->viewer, 'z', FL_CTRL | FL_SHIFT);
    waitForJobs();
    expectShowing(*w, shown[k]);
  }
  pressKey('y', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[3]);

  // An apply after undos drops what was undone.
  pressKey('z', FL_CTRL);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[1]);
  setFields(modeLogMapping, {"2.50", "0.50"});
  apply();
  const Shown applied(*w);
  pressKey('z', FL_CTRL | FL_SHIFT);
  waitForJobs();
  expectShowing(*w, applied);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, shown[1]);

  // The menu's entries do the same as their keys.
  w->popupMenu->picked(&w->popupMenu->menu()[menuRedo]);
  waitForJobs();
  expectShowing(*w, applied);
  w->popupMenu->picked(&w->popupMenu->menu()[menuUndo]);
  waitForJobs();
  expectShowing(*w, shown[1]);

  // A new photo starts a history of its own.
  drop(path("b.png"));
  waitForJobs();
  const Shown photo(*w);
  EXPECT_EQ(w->history.size(), 1u);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, photo);
}

TEST_F(RoadTest, UndoOfATurnTurnsBack) {
  openWindow();
  loadPattern(300, 200);
  const Shown photo(*w);
  pressKey(FL_Right, FL_CTRL);
  waitForJobs();
  const Shown turnedPhoto(*w);
  ASSERT_EQ(turnedPhoto.sourceWidth, 200);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, photo);
  pressKey('y', FL_CTRL);
  waitForJobs();
  expectShowing(*w, turnedPhoto);
  pressKey('z', FL_CTRL);
  waitForJobs();

  // eCLAHE's 3 x 2 dividers fall elsewhere on the turned photo: its result, turned, is not
  // the result of the turned photo, so going back to it must not run it on that.
  setFields(modeEclahe, {"3.00", "2.00", "2.50"});
  apply();
  const Shown eclahe(*w);
  pressKey(FL_Right, FL_CTRL);
  waitForJobs();
  const Shown eclaheTurned(*w);
  const float values[4] = {3.0f, 2.0f, 2.5f, 0.0f};
  const PictureGuard onTheTurnedPhoto(applyOperator(modeEclahe, w->sourcePicture, values));
  ASSERT_FALSE(sameOrBothNull(onTheTurnedPhoto.get(), eclaheTurned.result.get()));
  setFields(modeReinhard05, {"1.00", "0.30", "0.50", "0.20"});
  apply();
  const Shown reinhard(*w);

  const Shown* const back[] = {&eclaheTurned, &eclahe};
  for (const Shown* then : back) {
    pressKey('z', FL_CTRL);
    waitForJobs();
    expectShowing(*w, *then);
  }
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, photo, false);
  EXPECT_EQ(w->viewer->scaledImage()->w(), w->viewer->w()) << "the photo fitted again";

  const Shown* const forward[] = {&eclahe, &eclaheTurned, &reinhard};
  for (const Shown* then : forward) {
    pressKey('z', FL_CTRL | FL_SHIFT);
    waitForJobs();
    expectShowing(*w, *then);
  }
  // Turning back by hand (Ctrl+Left) is a turn of its own, undone by turning on again.
  pressKey(FL_Left, FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->sourcePicture->w(), 300);
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, reinhard);
}

TEST_F(RoadTest, EnterInAFieldAppliesAndStoresItsValues) {
  openWindow();
  // Without a photo there is no apply to press.
  setFields(modeLogMapping, {"1.7", "0.4"});
  pressKeyIn(w, w->paramInputs[0], FL_Enter, 0);
  EXPECT_EQ(w->jobs[jobProcess], nullptr);
  float stored[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  w->config->getModeParams(modeLogMapping, stored);
  EXPECT_NE(stored[0], 1.7f);

  loadPattern(96, 64);
  const struct {
    int key;
    int field;
    int mode;
    std::vector<const char*> texts;
    float values[4];
  } cases[] = {
      {FL_Enter, 0, modeLogMapping, {"1.7", "0.4"}, {1.7f, 0.4f, 0.0f, 0.0f}},
      {FL_KP_Enter, 3, modeReinhard05, {"1.5", "0.4", "0.25", "0.1"}, {1.5f, 0.4f, 0.25f, 0.1f}},
      {FL_Enter, 2, modeEclahe, {"4", "3", "2.25"}, {4.0f, 3.0f, 2.25f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setFields(c.mode, c.texts);
    pressKeyIn(w, w->paramInputs[c.field], c.key, 0);
    waitForJobs();
    const PictureGuard expected(callOperatorDirectly(c.mode, w->sourcePicture, c.values));
    EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected.get()));
    EXPECT_TRUE(w->saveButton->visible());
  }
  // The settings file has every operator's values once the window closes, as after apply.
  closeWindow();
  ConfigLoader settings;
  ASSERT_TRUE(settings.loadConfig());
  EXPECT_EQ(settings.getLastMode(), modeEclahe);
  for (const auto& c : cases) {
    float values[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    settings.getModeParams(c.mode, values);
    for (int i = 0; i < operatorParamCount(c.mode); ++i)
      EXPECT_EQ(values[i], c.values[i]) << "mode " << c.mode << " P." << i + 1;
  }
}

TEST_F(RoadTest, CtrlOAndCtrlSOpenTheirDialogsWhateverHasTheKeyboard) {
  openWindow();
  std::vector<int> asked;
  setFileDialog([&](const FileDialogRequest& request, std::string& picked) {
    asked.push_back(request.type);
    if (request.type != Fl_Native_File_Chooser::BROWSE_FILE) return 1;
    picked = path("c.jpg");
    return 0;
  });
  // No result yet: nothing to save.
  pressKeyIn(w, w->paramInputs[1], 's', FL_CTRL);
  waitForJobs();
  EXPECT_TRUE(asked.empty());
  pressKeyIn(w, w->paramInputs[1], 'o', FL_CTRL);
  waitForJobs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], Fl_Native_File_Chooser::BROWSE_FILE);
  EXPECT_EQ(w->fileName, "c.jpg");
  pressKeyIn(w, w->viewer, 's', FL_CTRL);
  waitForJobs();
  EXPECT_EQ(asked.size(), 1u);

  setFields(modeEclahe, {"2", "2", "1.9"});
  apply();
  pressKeyIn(w, w->paramInputs[0], 's', FL_CTRL);
  waitForJobs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  // With the bar hidden too.
  w->toggleTopBar();
  pressKeyIn(w, w->viewer, 's', FL_CTRL);
  waitForJobs();
  pressKeyIn(w, w->viewer, 'o', FL_CTRL);
  waitForJobs();
  const std::vector<int> expected = {
      Fl_Native_File_Chooser::BROWSE_FILE, Fl_Native_File_Chooser::BROWSE_SAVE_FILE,
      Fl_Native_File_Chooser::BROWSE_SAVE_FILE, Fl_Native_File_Chooser::BROWSE_FILE};
  EXPECT_EQ(asked, expected);
  // The menu's entries open them as well.
  w->popupMenu->picked(&w->popupMenu->menu()[menuLoad]);
  waitForJobs();
  EXPECT_EQ(asked.back(), Fl_Native_File_Chooser::BROWSE_FILE);
  setFields(modeEclahe, {"2", "2", "1.9"});
  apply();
  w->popupMenu->picked(&w->popupMenu->menu()[menuSave]);
  waitForJobs();
  EXPECT_EQ(asked.back(), Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  EXPECT_EQ(asked.size(), 6u);
}

// Ctrl+Z during an apply waits for it: the apply is in the history and undo goes back from it.
TEST_F(RoadTest, UndoDuringAnApplyGoesBackFromIt) {
  openWindow();
  loadPattern(400, 300);
  setFields(modeLogMapping, {"1.50", "0.50"});
  apply();
  const Shown before(*w);
  setFields(modeEclahe, {"3.00", "2.00", "2.50"});
  // Pressed at once, before the job has read the fields: it waits for the lock this
  // thread holds.
  w->applyButton->do_callback();
  pressKey('z', FL_CTRL);
  waitForJobs();
  expectShowing(*w, before);
  pressKey('y', FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->modeChoice->value(), modeEclahe);
  const float values[4] = {3.0f, 2.0f, 2.5f, 0.0f};
  const PictureGuard expected(applyOperator(modeEclahe, w->sourcePicture, values));
  EXPECT_TRUE(sameOrBothNull(w->resultPicture, expected.get()));
}

// A save writes the result shown: undo and redo wait until it is written.
TEST_F(SaveTest, UndoAndRedoAreRefusedWhileSaving) {
  loadAndApply();
  const Shown saved(*w);
  bool keptWhileOpen = false;
  whileOpen = [&] {
    pressKey('z', FL_CTRL);
    pressKey('z', FL_CTRL | FL_SHIFT);
    keptWhileOpen = !w->jobs[jobProcess] && w->history.size() == 2;
  };
  answers = {path("kept.png")};
  save();
  EXPECT_TRUE(keptWhileOpen);
  EXPECT_TRUE(fs::exists(dir / "kept.png"));
  expectShowing(*w, saved);
  pressKey('z', FL_CTRL);
  waitForJobs();
  EXPECT_EQ(w->resultPicture, nullptr) << "after the save, undo goes back to the photo";
}

}  // namespace

// Save takes the exact result of the value just typed, before its pause is over.
TEST_F(SaveTest, LiveSavingWaitsForTheTypedValuesExactResult) {
  openWindow();
  loadPattern(600, 400);
  setFields(modeLogMapping, {"1.00", "0.00"});
  LiveInput input(w);
  input.type(w->paramInputs[0], "1.8");
  ASSERT_TRUE(Fl::has_timeout(WMain::liveTimeout, w));
  answers = {path("typed.png")};
  save();
  PictureGuard expected(expectedFor(w, modeLogMapping, {1.8f, 0.0f}));
  PictureGuard saved(readPicture(path("typed.png")));
  EXPECT_TRUE(samePixels(saved.get(), expected.get()));
}
