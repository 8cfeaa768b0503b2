// The real program in a child process: its window where the settings put it, a high-range
// photo named in its title, and whatever stands for its settings file or lock.
#include "tests/app/window_fixtures.h"
#include "codecs/picture_file.h"
#include "codecs/tiff_writer.h"
#include "platform/resources.h"
#include "tests/dng_fixture.h"
#include "tests/wide_files.h"
#include "tests/window_pixels.h"

#include <FL/x.H>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace windowfixtures;

// For waits without a window of this process: Fl::wait would take the toolkit lock
// for this thread and keep it, which the next window's workers would then wait for.
template <class Condition>
bool pollFor(Condition done, double seconds = 10) {
  return waitWith([] { usleep(10000); }, done, seconds);
}

// The top-level X window of the program with that title, or 0.
Window findWindowTitled(const char* title) {
  Window root = DefaultRootWindow(fl_display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(fl_display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(fl_display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::string programPath() {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? length : 0);
  return path.substr(0, path.rfind('/')) + "/../app/brivane";
}

// The real program, started in a child process without arguments or with the one given;
// -1 when it cannot start.
pid_t startProgram(const std::string& program, const char* argument = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The program's exit status once it has ended by itself; -1 when a signal ended it, or when
// it was killed for not ending in time.
int exitStatusOf(pid_t pid) {
  int status = -1;
  if (!pollFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WindowTest, TheProgramStartsShowsItsWindowAndStoresItsStateOnClose) {
  storeGeometry(60, 40, 820, 470, 0);
  storeMode(2);
  fl_open_display();
  const std::string program = programPath();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  const pid_t pid = startProgram(program);
  ASSERT_GE(pid, 0);
  Window window = 0;
  EXPECT_TRUE(pollFor([&] { return (window = findWindowTitled(defaultTitle.c_str())) != 0; }));
  if (window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(fl_display, window, &attributes);
    EXPECT_EQ(attributes.x, 60);
    EXPECT_EQ(attributes.y, 40);
    EXPECT_EQ(attributes.width, 820);
    EXPECT_EQ(attributes.height, 470);
    XClassHint hint;
    ASSERT_TRUE(XGetClassHint(fl_display, window, &hint));
    // The toolkit names the instance by the class name and capitalises the class.
    EXPECT_STREQ(hint.res_name, "vantorelle");
    EXPECT_STREQ(hint.res_class, "Vantorelle");
    XFree(hint.res_name);
    XFree(hint.res_class);

    // Let it paint, then look at the screen as a user would.
    usleep(1000000);
    const std::string shot = home_ + "/start.png";
    ASSERT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);
    Fl_PNG_Image screen(shot.c_str());
    ASSERT_GT(screen.w(), 0);
    const int depth = screen.d();
    const unsigned char* pixels =
        static_cast<const unsigned char*>(static_cast<const void*>(screen.data()[0]));
    auto at = [&](int x, int y) {
      return pixels + (static_cast<size_t>(y) * screen.w() + x) * depth;
    };
    // The empty viewer is black; the load button's lines are light, the bar dark grey.
    const unsigned char* viewerPixel = at(60 + 400, 40 + 300);
    EXPECT_LT(viewerPixel[0] + viewerPixel[1] + viewerPixel[2], 30);
    int light = 0;
    // The window is 30 wider than its smallest size, so the buttons moved by 30.
    for (int y = 40 + 10; y < 40 + 40; ++y)
      for (int x = 60 + 570; x < 60 + 600; ++x) light += at(x, y)[0] > 200;
    EXPECT_GT(light, 20) << "load button at (570, 10) in the window";
    if (const char* keep = std::getenv("BRIVANE_SCREENSHOT")) [[maybe_unused]]
      const int copied = std::system(("cp '" + shot + "' '" + keep + "'").c_str());

    // Closing as a window manager would ask.
    EXPECT_TRUE(sendCloseRequest(fl_display, window));
  }
  ASSERT_EQ(exitStatusOf(pid), 0) << "the program did not end cleanly after its window was closed";

  expectStoredState({60, 40, 820, 470}, 2);
}

// `brivane PHOTO` with a high-range photo, a 16-bit PNG (libpng's), a 16-bit TIFF or a camera
// raw DNG, opens its window named after the photo and ends cleanly when closed.
TEST_F(WindowTest, TheProgramOpensAHighRangePhotoNamedInItsTitle) {
  const std::string deep = home_ + "/deep.png", scan = home_ + "/scan.tif",
                    raw = home_ + "/shot.dng";
  ASSERT_TRUE(testfiles::writePng16Fixture(deep, 64, 48, 3));
  FloatImagePtr image = newFloatImage(40, 30, 3);
  for (size_t i = 0; i < image->sampleCount(); ++i) image->pixels[i] = float(i % 255) / 254.0f;
  ASSERT_TRUE(writeTiff16(image.get(), scan.c_str(), nullptr));
  std::vector<float> linear(size_t(48) * 32 * 3);
  for (size_t i = 0; i < linear.size(); ++i) linear[i] = float(i % 97) / 96.0f;
  ASSERT_TRUE(testfiles::writeDng(raw, linear, 48, 32, testfiles::DngLayout{}));
  fl_open_display();
  const std::string program = programPath();
  for (const std::string& photo : {deep, scan, raw}) {
    SCOPED_TRACE(photo);
    ASSERT_EQ(readPictureFile(photo.c_str()).status, readOk);
    const size_t name = photo.rfind('/') + 1;
    const std::string stem = photo.substr(name, photo.rfind('.') - name);
    const std::string title = stem + " : Brivane v." + productVersion;
    const pid_t pid = startProgram(program, photo.c_str());
    ASSERT_GE(pid, 0);
    Window window = 0;
    EXPECT_TRUE(pollFor([&] { return (window = findWindowTitled(title.c_str())) != 0; }));
    if (!window) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;
    }
    EXPECT_TRUE(sendCloseRequest(fl_display, window));
    EXPECT_EQ(exitStatusOf(pid), 0);
  }
}

// What stands in a folder, by name: its kind and, for a link, its target.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::file_status status = entry.symlink_status();
    std::string kind = std::to_string(static_cast<int>(status.type()));
    if (std::filesystem::is_symlink(status)) kind = std::filesystem::read_symlink(entry).string();
    found.push_back(entry.path().filename().string() + " " + kind);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A settings file or lock that is no regular file (one a FIFO would hold every opening of,
// a device never end a read of) is left as it is: the program opens its window at the
// defaults, as usual, and keeps nothing of the run.
TEST_F(WindowTest, TheProgramOpensItsWindowWhateverStandsForItsSettings) {
  fl_open_display();
  const std::string folder = home_ + "/BRIVANE";
  const std::string settings = folder + "/brivane.cfg";
  const std::string lock = settings + ".lock";
  const struct {
    const char* name;
    std::function<int()> make;
    bool madeLock;  // a regular lock file is made beside an unusual settings file
  } cases[] = {
      {"settings FIFO", [&] { return mkfifo(settings.c_str(), 0600); }, true},
      {"settings link to /dev/zero", [&] { return symlink("/dev/zero", settings.c_str()); }, true},
      {"settings link to /dev/full", [&] { return symlink("/dev/full", settings.c_str()); }, true},
      {"settings folder", [&] { return mkdir(settings.c_str(), 0700); }, true},
      {"lock FIFO", [&] { return mkfifo(lock.c_str(), 0600); }, false},
      {"lock link to /dev/zero", [&] { return symlink("/dev/zero", lock.c_str()); }, false},
      {"lock folder", [&] { return mkdir(lock.c_str(), 0700); }, false},
  };
  const std::string program = programPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(c.make(), 0);
    std::vector<std::string> before = folderEntries(folder);
    if (c.madeLock) before.push_back("brivane.cfg.lock 1");  // a regular file
    std::sort(before.begin(), before.end());
    const pid_t pid = startProgram(program);
    ASSERT_GE(pid, 0);
    Window window = 0;
    EXPECT_TRUE(pollFor([&] { return (window = findWindowTitled(defaultTitle.c_str())) != 0; }, 5))
        << "no window within 5 s";
    if (window) {
      XWindowAttributes attributes;
      XGetWindowAttributes(fl_display, window, &attributes);
      // The defaults of a file that holds no keys, (10, 10) and 790 x 440; the toolkit keeps
      // 20 pixels above for a title bar.
      EXPECT_EQ((std::vector<int>{attributes.x, attributes.y, attributes.width, attributes.height}),
                (std::vector<int>{10, 20, 790, 440}));
      EXPECT_TRUE(sendCloseRequest(fl_display, window));
    }
    EXPECT_EQ(exitStatusOf(pid), 0) << "the program did not end cleanly";
    EXPECT_EQ(folderEntries(folder), before);
  }
}

}  // namespace
