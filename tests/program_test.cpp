// The real program as other programs start and close it: opened with a picture, as a file
// manager does, two windows sharing one settings file closed at the same moment, and its
// help, version and usage error answered on a terminal without a display.
// GoogleTest before the X headers, whose None macro would break its own names.
#include <gtest/gtest.h>

#include "tests/window_pixels.h"
#include "version.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The title of the window with no picture; a picture's stem goes before it.
const std::string emptyTitle = std::string("Brivane v.") + productVersion;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Condition>
bool waitFor(Condition condition, double seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string titleOf(Display* display, Window window) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return "";
  const std::string title = name;
  XFree(name);
  return title;
}

class RealProgram : public ::testing::Test {
protected:
  void SetUp() override {
    // The suite's one X server is busy with the other test programs too: a refused
    // connection is tried again for a moment before the test gives up.
    ASSERT_TRUE(waitFor([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, 5))
        << "needs an X server";
    char pattern[] = "/tmp/brivane-race-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    unsetenv("USERPROFILE");
  }

  void TearDown() override {
    for (pid_t pid : running) kill(pid, SIGKILL);
    for (pid_t pid : running) waitpid(pid, nullptr, 0);
    if (display) XCloseDisplay(display);
    fs::remove_all(dir);
  }

  fs::path settings() const { return dir / "BRIVANE" / "brivane.cfg"; }

  // The program's top-level windows now on the screen, by their class.
  std::set<Window> programWindows() {
    std::set<Window> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
      return found;
    for (unsigned i = 0; i < count; ++i) {
      XClassHint hint{};
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      if (XGetClassHint(display, children[i], &hint)) {
        if (hint.res_name && std::string(hint.res_name) == "vantorelle") found.insert(children[i]);
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    XFree(children);
    return found;
  }

  // Starts the program (with the argument, when there is one) and gives its main window
  // once it shows.
  Window start(const std::string& argument = "") {
    const std::set<Window> before = programWindows();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (argument.empty()) execl(BRIVANE_PROGRAM, BRIVANE_PROGRAM, static_cast<char*>(nullptr));
      execl(BRIVANE_PROGRAM, BRIVANE_PROGRAM, argument.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    running.push_back(pid);
    Window window = 0;
    waitFor([&] {
      for (Window w : programWindows())
        if (!before.count(w)) window = w;
      return window != 0;
    });
    return window;
  }

  void move(Window window, int x, int y) {
    XMoveWindow(display, window, x, y);
    XSync(display, False);
  }

  // The window manager's close request, sent to every window in one go.
  void closeAll(const std::vector<Window>& windows) {
    for (Window window : windows) sendCloseRequest(display, window);
  }

  bool allEnded() {
    for (pid_t pid : running) {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    }
    running.clear();
    return true;
  }

  // The settings file after windows placed at these corners were closed together.
  // An empty initial text means no settings file at all.
  std::string closedTogether(const std::string& initial,
                             const std::vector<std::pair<int, int>>& corners) {
    fs::create_directories(settings().parent_path());
    fs::remove(settings());
    if (!initial.empty()) std::ofstream(settings(), std::ios::binary) << initial;
    std::vector<Window> windows;
    for (size_t i = 0; i < corners.size(); ++i) windows.push_back(start());
    for (Window window : windows)
      if (!window) return "no window";
    for (size_t i = 0; i < windows.size(); ++i)
      move(windows[i], corners[i].first, corners[i].second);
    // The moves reach each program as it draws; give both a moment to take them in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closeAll(windows);
    if (!allEnded()) return "a window did not end cleanly";
    return readFile(settings());
  }

  Display* display = nullptr;
  fs::path dir;
  std::vector<pid_t> running;
};

// Two windows sharing one settings file, closed at the same moment: the file they leave is
// whole and holds the values of one of them, never a mix.
TEST_F(RealProgram, TwoWindowsClosedTogetherLeaveTheValuesOfOne) {
  // The seeded file of a first run, which every round starts from.
  const std::string seeded = closedTogether("", {{20, 20}});
  ASSERT_NE(seeded.find("[WINDOW]"), std::string::npos) << seeded;
  const std::string first = closedTogether(seeded, {{100, 100}});
  const std::string second = closedTogether(seeded, {{400, 300}});
  ASSERT_NE(first, second);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string together = closedTogether(seeded, {{100, 100}, {400, 300}});
    EXPECT_TRUE(together == first || together == second) << together;
  }
}

// "Open with": the picture named on the command line, also relative to where the program
// started, is loaded as a drop would load it; a name that is no picture leaves the window empty.
TEST_F(RealProgram, OpensThePictureItIsStartedWith) {
  fs::copy_file(BRIVANE_TEST_DATA "/widgets/aitzgorri.jpg", dir / "aitzgorri.jpg");
  std::ofstream(dir / "notes.txt") << "no picture here, only words to pass the size test of a file";
  const struct {
    std::string argument;
    std::string title;
  } cases[] = {
      {(dir / "aitzgorri.jpg").string(), "aitzgorri : " + emptyTitle},
      {"aitzgorri.jpg", "aitzgorri : " + emptyTitle},
      {"notes.txt", emptyTitle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const Window window = start(c.argument);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(waitFor([&] { return titleOf(display, window) == c.title; }))
        << titleOf(display, window);
    closeAll({window});
    EXPECT_TRUE(allEnded());
  }
  const std::string settings = readFile(dir / "BRIVANE" / "brivane.cfg");
  EXPECT_NE(settings.find("lastpath=" + dir.string() + "\r\n"), std::string::npos) << settings;
}

// The toolkit keeps preferences shared by every FLTK program under ~/.fltk/fltk.org; started
// and closed with a picture shown and its tooltips asked for, the program creates none there
// and leaves one the user has as it was (it is read, not written back).
TEST_F(RealProgram, LeavesTheToolkitPreferencesAlone) {
  fs::copy_file(BRIVANE_TEST_DATA "/widgets/aitzgorri.jpg", dir / "aitzgorri.jpg");
  const fs::path folder = dir / "home" / ".fltk" / "fltk.org";
  const std::string users =
      "; FLTK preferences file format 1.0\n; vendor: fltk.org\n"
      "; application: fltk\n\n[.]\n\n[./options]\nArrowFocus:1\n";
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "with the user's file" : "without one");
    fs::remove_all(dir / "home" / ".fltk");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    if (present) {
      fs::create_directories(folder);
      std::ofstream(folder / "fltk.prefs", std::ios::binary) << users;
      fs::last_write_time(folder / "fltk.prefs", past);
    }
    const Window window = start((dir / "aitzgorri.jpg").string());
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(waitFor([&] { return titleOf(display, window) == "aitzgorri : " + emptyTitle; }))
        << titleOf(display, window);
    // The pointer rests on the operator choice, which has a tooltip.
    XWarpPointer(display, 0, window, 0, 0, 0, 0, 100, 25);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    closeAll({window});
    EXPECT_TRUE(allEnded());
    if (!present) {
      EXPECT_FALSE(fs::exists(dir / "home" / ".fltk")) << "the toolkit wrote its preferences";
      continue;
    }
    EXPECT_EQ(readFile(folder / "fltk.prefs"), users);
    EXPECT_TRUE(fs::last_write_time(folder / "fltk.prefs") == past) << "written back";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// What the program printed and how it ended, started with these arguments and no display.
struct Answer {
  int status = -1;
  std::string out, err;
};

Answer answerWithoutDisplay(const fs::path& folder, const std::vector<std::string>& arguments) {
  const fs::path out = folder / "out.txt", err = folder / "err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
      _exit(126);
    std::vector<char*> argv{const_cast<char*>(BRIVANE_PROGRAM)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(BRIVANE_PROGRAM, argv.data());
    _exit(127);
  }
  Answer answer;
  int status = 0;
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    answer.status = WEXITSTATUS(status);
  }
  answer.out = readFile(out);
  answer.err = readFile(err);
  return answer;
}

// Answered on the terminal with no display at hand; an option anywhere is answered before the
// window would open, and the settings are only named, never read or made.
TEST(CommandLine, HelpVersionAndUnknownOptionsWithoutADisplay) {
  char pattern[] = "/tmp/brivane-help-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "config");
  setenv("LOCALAPPDATA", (dir / "config").c_str(), 1);
  const std::string version = std::string("brivane (Brivane) ") + productVersion + "\n";
  const std::string settingsLine =
      "\n" + (dir / "config" / "BRIVANE" / "brivane.cfg").string() + "\n";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the whole of it, or for the help its first line
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "Usage: brivane [PATH]\n", ""},
      {{"-h"}, 0, "Usage: brivane [PATH]\n", ""},
      {{"photo.jpg", "--help"}, 0, "Usage: brivane [PATH]\n", ""},
      {{"--version"}, 0, version, ""},
      {{"--version", "--help"}, 0, version, ""},
      {{"--bogus"}, 64, "", "brivane: unknown option '--bogus' (see brivane --help)\n"},
      {{"photo.jpg", "-x"}, 64, "", "brivane: unknown option '-x' (see brivane --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Answer answer = answerWithoutDisplay(dir, c.arguments);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.err, c.err);
    if (c.out.rfind("Usage:", 0) == 0) {
      EXPECT_EQ(answer.out.substr(0, c.out.size()), c.out) << answer.out;
      for (const char* option : {"  -h, --help ", "      --version "})
        EXPECT_NE(answer.out.find(option), std::string::npos) << option;
      EXPECT_NE(answer.out.find(settingsLine), std::string::npos) << answer.out;
    } else {
      EXPECT_EQ(answer.out, c.out);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "config"));
  fs::remove_all(dir);
}

}  // namespace
