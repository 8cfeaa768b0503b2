// Shared by the window tests of a picture's road: the held operator, a home of each test's
// own, files, the clipboard read by another program, and the window and save fixtures.
#pragma once

#include "app/WMain.h"
#include "app/file_dialog.h"
#include "app/operator_seam.h"
#include "app/startup.h"
#include "codecs/picture_file.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "tests/picture_fixtures.h"
#include "tonemap/eclahe.h"
#include "tonemap/log_mapping.h"
#include "tonemap/operators.h"
#include "tonemap/reinhard05.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <gtest/gtest.h>
// After GoogleTest: the X headers' macros (None, Status) would break it.
#include "tests/window_pixels.h"

#include <atomic>
#include <chrono>
#include <cstdint>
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

namespace roadfixtures {

// The operator seam holds a process job inside its operator until the test has seen the
// job get there: a fast operator would otherwise run to its end within one poll of the
// event loop.
inline std::atomic<bool> holdOperator{false};
inline std::atomic<bool> operatorEntered{false};

inline Fl_RGB_Image* heldOperator(int mode, const Fl_RGB_Image* source, const float* params) {
  operatorEntered = true;
  while (holdOperator) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return applyOperator(mode, source, params);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const std::string dataDir = std::string(BRIVANE_TEST_DATA) + "/app";
inline const char* const notifyText =
    "Current image copied to clipboard.\n(It will automatically closed in 3 seconds)";

// Every test gets its own home and settings folder, so dialogs and the settings file
// never touch the user's.
inline fs::path tempRoot() {
  static const fs::path root = [] {
    char pattern[] = "/tmp/brivane-road-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  return root;
}

// The process-wide preparations of the program's own start, once for all its parts.
class RoadEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    applySystemLanguage();
    setupToolkit();
    setOperatorFunction(heldOperator);
  }
  void TearDown() override { fs::remove_all(tempRoot()); }
};
inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new RoadEnvironment);

inline bool waitFor(const std::function<bool()>& condition, double seconds = 30.0) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    Fl::wait(0.01);
  }
  return true;
}

// The operator of a mode called by its own name, as a check on the window's dispatch.
inline Fl_RGB_Image* callOperatorDirectly(int mode, const Fl_RGB_Image* source, const float v[4]) {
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

inline Fl_RGB_Image* readPicture(const std::string& path) {
  const PictureFile file = readPictureFile(path.c_str());
  return file.status == readOk ? decodePicture(file.type, file.bytes.get(), file.length) : nullptr;
}

inline bool haveExiftool() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The settings file as a first run seeds it, with the clipboard's size policy set.
inline void writeSettings(const fs::path& appData, int resizeCopy) {
  fs::create_directories(appData / "BRIVANE");
  writeFile(appData / "BRIVANE" / "brivane.cfg",
            "[WINDOW]\nX=20\nY=20\nW=790\nH=440\nDT=0\n[USER]\nlastmode=0\nlastpath=\nresizecopy=" +
                std::to_string(resizeCopy) + "\n");
}

inline pid_t spawnXclip(const std::vector<const char*>& args, const fs::path& out) {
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
inline bool readClipboard(const char* target, const fs::path& out, std::string& bytes) {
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

inline uint32_t littleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// True when the BMP file holds exactly the picture's colours, upright.
inline ::testing::AssertionResult bmpShows(const std::string& bmp, const Fl_RGB_Image* picture) {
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

inline Fl_Window* notifyWindow() {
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

}  // namespace roadfixtures
