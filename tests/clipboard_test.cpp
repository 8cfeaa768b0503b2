// The clipboard picture as other programs see it: read back with the real xclip, and kept
// by a small clipboard manager (written here) after the program that copied it has ended.
// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "codecs/picture_file.h"
#include "imaging/image.h"
#include "platform/clipboard.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Copies generated pictures to the clipboard, reads them back through a separate xclip process and
// compares the decoded pixels with the same formula that made them. While xclip or a second copy
// of the program runs, waitFor keeps the toolkit's loop going, because the clipboard data may have
// to come from this very process. For the handover tests the program starts itself again with an
// environment variable; that copy places a picture during static initialisation and exits.
// TestManager meanwhile works on its own X connection and thread, and shares atomics and a locked
// map with the tests.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The variable that makes this program the copying program of the handover tests.
constexpr const char* ownerVariable = "BRIVANE_TEST_CLIPBOARD_OWNER";

struct PictureSize {
  int width, height, depth;
};

// Smooth channels and a few bits of noise, so large pictures make PNG data of some
// megabytes that still needs many pieces; alpha runs through every value.
unsigned char sample(int x, int y, int channel) {
  const unsigned noise =
      (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 13;
  switch (channel) {
    case 0:
      return static_cast<unsigned char>(x ^ y);
    case 1:
      return static_cast<unsigned char>(x * 3 + y * 5);
    case 2:
      return static_cast<unsigned char>(noise & 15);
    default:
      return static_cast<unsigned char>(x + 2 * y);
  }
}

// Rows are packed without padding: in a 7 x 5 x 3 picture, channel 1 of the pixel at 2, 1 is byte
// (1 * 7 + 2) * 3 + 1 = 28.
std::unique_ptr<Fl_RGB_Image> makePicture(const PictureSize& size) {
  auto* pixels = new unsigned char[static_cast<size_t>(size.width) * size.height * size.depth];
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int c = 0; c < size.depth; ++c)
        pixels[(static_cast<size_t>(y) * size.width + x) * size.depth + c] = sample(x, y, c);
  auto picture = std::make_unique<Fl_RGB_Image>(pixels, size.width, size.height, size.depth);
  // Hands the array to the image, which then frees it with delete[]; without this the pixels would
  // leak.
  picture->alloc_array = 1;
  return picture;
}

// Empty when the decoded picture holds the pattern in its first `channels` channels.
std::string patternMismatch(const std::string& file, int type, const PictureSize& size,
                            int channels) {
  Fl_RGB_Image* decoded =
      decodePicture(type, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  if (!decoded) return "does not decode (" + std::to_string(file.size()) + " bytes)";
  std::string mismatch;
  // More channels than asked for are accepted, fewer are not. A wrong size fills `mismatch`, which
  // also keeps the loops below from reading outside the decoded pixels.
  if (decoded->w() != size.width || decoded->h() != size.height || decoded->d() < channels)
    mismatch = "is " + std::to_string(decoded->w()) + " x " + std::to_string(decoded->h()) + " x " +
               std::to_string(decoded->d());
  const unsigned char* pixels = reinterpret_cast<const unsigned char*>(decoded->data()[0]);
  for (int y = 0; mismatch.empty() && y < size.height; ++y)
    for (int x = 0; mismatch.empty() && x < size.width; ++x)
      for (int c = 0; c < channels; ++c)
        if (pixels[(static_cast<size_t>(y) * size.width + x) * decoded->d() + c] != sample(x, y, c))
          mismatch = "differs at " + std::to_string(x) + ", " + std::to_string(y);
  releaseImage(decoded);
  return mismatch;
}

// Runs the toolkit's loop, which serves our clipboard, until the condition holds.
bool waitFor(const std::function<bool()>& condition, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    Fl::wait(0.01);
  }
  return true;
}

bool endsWithin(pid_t pid, double seconds, int& status) {
  // WNOHANG returns 0 while the child runs, so the loop goes on serving the clipboard. A blocking
  // waitpid would deadlock with an xclip that waits for data from this process.
  if (waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return true;
  kill(pid, SIGKILL);
  // Blocks until the killed child is collected, so no zombie stays behind; `status` then tells how
  // it ended.
  waitpid(pid, &status, 0);
  return false;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The process id keeps test programs running side by side apart. Creating a folder that exists is
// no error, so callers need not care who comes first.
fs::path testFolder() {
  const fs::path folder =
      fs::temp_directory_path() / ("brivane-clipboard-" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder;
}

// xclip as another X client reads the clipboard in the target; false when it fails.
bool readClipboard(const char* target, std::string& bytes) {
  const fs::path out = testFolder() / "xclip.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to a file rather than a pipe, so nobody has to drain it while the toolkit's loop
  // runs. O_TRUNC removes what an earlier, longer answer left there.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"xclip", "-selection", "clipboard", "-t", target, "-o", nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Here `bytes` stays untouched; when xclip runs but exits with an error, it receives whatever
  // was written before the function returns false.
  if (spawned != 0 || !endsWithin(pid, 120.0, status)) return false;
  bytes = readFile(out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The copying program: this test program started again with the variable set to the
// picture's size. It copies, hands over, and ends.
pid_t startOwnerProgram(const PictureSize& size) {
  // For a 7 x 5 picture of depth 3 the value is "7x5x3", the form ownerProgramRan scans. The
  // string must live until posix_spawn returns, since the environment list points into it.
  const std::string variable = std::string(ownerVariable) + "=" + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + "x" + std::to_string(size.depth);
  std::vector<char*> environment;
  // The variable goes into a copied list, so this process's own environment stays as it was and
  // xclip does not inherit it.
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  const char* argv[] = {"clipboard_test", nullptr};
  pid_t pid = 0;
  // /proc/self/exe starts the same binary wherever it lies and whatever the working folder is. The
  // argument list holds just a name, so options given to this run are not passed on.
  const int spawned = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr,
                                  const_cast<char* const*>(argv), environment.data());
  return spawned == 0 ? pid : 0;
}

// Runs before the tests, so the started-again program never reaches them: its exit
// status says whether it placed the picture.
const bool ownerProgramRan = [] {
  const char* value = std::getenv(ownerVariable);
  PictureSize size = {};
  // In an ordinary run the variable is missing, the initialiser returns false and the tests
  // follow.
  if (!value || std::sscanf(value, "%dx%dx%d", &size.width, &size.height, &size.depth) != 3)
    return false;
  const auto picture = makePicture(size);
  const bool placed = pictureToClipboard(picture.get());
  if (placed) handClipboardToManager();
  // Ends the process without static destructors or exit handlers, before main is reached. Status 0
  // means that the picture was placed; it says nothing about whether a manager saved it.
  std::_Exit(placed ? 0 : 3);
}();

// A clipboard manager after the freedesktop convention, on its own connection in its own
// thread: it owns CLIPBOARD_MANAGER, answers SAVE_TARGETS by reading CLIPBOARD in every
// target listed (one by one, or all at once through MULTIPLE), then takes CLIPBOARD and
// serves what it kept in single properties. A silent manager never answers.
class TestManager {
public:
  enum Style { oneByOne, allAtOnce, silent };

  explicit TestManager(Style chosen) : style(chosen) {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    XSetSelectionOwner(display, atom("CLIPBOARD_MANAGER"), window, CurrentTime);
    // The query needs an answer from the server, so the ownership request before it has been
    // processed by then. The test must see running() true before it starts a program that looks
    // for a manager.
    owns = XGetSelectionOwner(display, atom("CLIPBOARD_MANAGER")) == window;
    // Started last: the thread uses the display and the window, and both must be set before it
    // runs.
    worker = std::thread([this] { run(); });
  }

  ~TestManager() {
    stop = true;
    // The worker must be finished before the connection it uses is closed. Closing it destroys the
    // window, and with that the server drops the selections it owned.
    if (worker.joinable()) worker.join();
    if (display) XCloseDisplay(display);
  }

  bool running() const { return owns; }
  int saveRequests() const { return requests; }
  bool saved() const { return done; }

  // Takes the lock because the worker may be storing or serving at the same moment. A target that
  // was not kept gives an empty string.
  std::string kept(const std::string& target) {
    std::lock_guard<std::mutex> hold(keptLock);
    return keptData[target];
  }

private:
  Atom atom(const char* name) { return XInternAtom(display, name, False); }

  void run() {
    while (!stop) {
      XEvent event;
      // The short wait lets the loop look at `stop` about twenty times a second, so the
      // destructor's join returns soon when no request is being handled.
      if (nextEvent([](const XEvent& e) { return e.type == SelectionRequest; }, event, 0.05))
        answer(event.xselectionrequest);
    }
  }

  using EventTest = std::function<bool(const XEvent&)>;

  // Waits for a matching event, leaving the others queued.
  bool nextEvent(const EventTest& wanted, XEvent& event, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // Xlib takes a plain function pointer, so the lambda captures nothing and the real test
    // travels through the pointer argument.
    auto predicate = [](Display*, XEvent* e, XPointer test) -> Bool {
      return (*reinterpret_cast<const EventTest*>(test))(*e);
    };
    while (!XCheckIfEvent(display, &event, predicate,
                          reinterpret_cast<XPointer>(const_cast<EventTest*>(&wanted)))) {
      if (Clock::now() > end) return false;
      // Sleeps until the connection has data, at most 20 ms, instead of spinning; XCheckIfEvent
      // itself never blocks.
      pollfd connection = {ConnectionNumber(display), POLLIN, 0};
      poll(&connection, 1, 20);
    }
    return true;
  }

  // The property of our window, deleted as it is read: whole, or piece by piece when the
  // owner announces INCR.
  bool takeProperty(Atom property, std::string& bytes) {
    Atom type = None;
    // Deleting the property is part of the INCR protocol: removing the announcement tells the
    // owner to send the first piece, and each later deletion asks for the next.
    if (!readAndDelete(property, type, bytes)) return false;
    if (type != atom("INCR")) return true;
    bytes.clear();
    for (std::string piece;; bytes += piece) {
      XEvent event;
      auto newValue = [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.state == PropertyNewValue &&
               e.xproperty.atom == property;
      };
      if (!nextEvent(newValue, event, 10.0) || !readAndDelete(property, type, piece)) return false;
      // A zero-length piece ends the transfer. Pieces "AB", "C" and "" give "ABC": the loop's
      // `bytes += piece` runs after the non-empty ones. A silence of ten seconds between pieces
      // fails the whole target.
      if (piece.empty()) return true;
    }
  }

  bool readAndDelete(Atom property, Atom& type, std::string& bytes) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      return false;
    // Xlib returns format 32 items as C longs, whatever their size on the wire. Four atoms
    // therefore take 32 bytes where a long has eight, and counting four bytes each would cut the
    // list in half.
    const size_t itemBytes = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(reinterpret_cast<char*>(data), data ? count * itemBytes : 0);
    if (data) XFree(data);
    // The type tells a missing property (None) from one that exists but is empty, which
    // takeProperty needs to recognise the end of an INCR transfer.
    return type != None;
  }

  // Asks the owner of CLIPBOARD for the target into our property; false when refused.
  bool convert(Atom target, Atom property) {
    XConvertSelection(display, atom("CLIPBOARD"), target, property, window, CurrentTime);
    XEvent event;
    const bool answered =
        nextEvent([](const XEvent& e) { return e.type == SelectionNotify; }, event, 10.0);
    // The changes notified so far are the owner's first values and our own deletions;
    // dropping them leaves only the pieces still to come.
    XEvent stale;
    // The owner writes the property before it sends SelectionNotify, so its first change is
    // already queued here. Left there, it would pass for the first INCR piece, and takeProperty
    // would read a property it had just deleted and give up.
    while (XCheckTypedWindowEvent(display, window, PropertyNotify, &stale)) {
    }
    return answered && event.xselection.property != None;
  }

  // Reads up to 1024 atoms and leaves the requestor's property in place. A property that is
  // missing or not of type ATOM gives an empty list. The cast fits because Xlib delivers the items
  // as longs and Atom is an unsigned long.
  std::vector<Atom> atomsOf(const XSelectionRequestEvent& request) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, request.requestor, request.property, 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data)
      atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
    if (data) XFree(data);
    return atoms;
  }

  // Stores under the atom's name, so that the tests can look data up without an X connection. It
  // takes keptLock itself, and the mutex is not recursive: a caller must not hold it.
  void keep(Atom target, std::string bytes) {
    char* name = XGetAtomName(display, target);
    std::lock_guard<std::mutex> hold(keptLock);
    keptData[name] = std::move(bytes);
    XFree(name);
  }

  void fetchOneByOne(const std::vector<Atom>& targets) {
    // One property serves all targets, since each transfer is finished and its property deleted
    // before the next request. A refused target is skipped.
    const Atom property = atom("TEST_MANAGER_DATA");
    for (Atom target : targets) {
      std::string bytes;
      if (convert(target, property) && takeProperty(property, bytes))
        keep(target, std::move(bytes));
    }
  }

  void fetchAllAtOnce(const std::vector<Atom>& targets) {
    std::vector<Atom> pairs;
    for (size_t i = 0; i < targets.size(); ++i) {
      pairs.push_back(targets[i]);
      // Each target needs a property of its own, as the owner answers them in one go. For PNG and
      // BMP the list reads image/png, TEST_MANAGER_DATA_0, image/bmp, TEST_MANAGER_DATA_1.
      pairs.push_back(atom(("TEST_MANAGER_DATA_" + std::to_string(i)).c_str()));
    }
    const Atom list = atom("TEST_MANAGER_PAIRS");
    XChangeProperty(display, window, list, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    std::string answered;
    Atom type = None;
    // The list property carries the request and its answer: by the MULTIPLE convention the owner
    // puts None in place of the property of a target it could not convert, so the list is read
    // again.
    if (!convert(atom("MULTIPLE"), list) || !readAndDelete(list, type, answered)) return;
    std::vector<Atom> result(answered.size() / sizeof(Atom));
    std::memcpy(result.data(), answered.data(), result.size() * sizeof(Atom));
    // `i + 1` keeps an odd trailing atom from being taken as half a pair. Large targets still go
    // through INCR here, and each starts when its own property is read and deleted.
    for (size_t i = 0; i + 1 < result.size(); i += 2) {
      std::string bytes;
      if (result[i + 1] != None && takeProperty(result[i + 1], bytes))
        keep(result[i], std::move(bytes));
    }
  }

  void save(const XSelectionRequestEvent& request) {
    // Counted before the silent style returns, so the tests can see that a request came even when
    // it gets no answer.
    ++requests;
    if (style == silent) return;
    const std::vector<Atom> targets = atomsOf(request);
    if (style == oneByOne)
      fetchOneByOne(targets);
    else
      fetchAllAtOnce(targets);
    // Taken after fetching: once this window owns CLIPBOARD, convert would be asking the manager
    // itself instead of the copying program.
    XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
    // Set before the reply, because the copying program may end as soon as it gets the answer and
    // the test then reads saved().
    done = true;
    notify(request, request.property);
  }

  // What it kept, each in one property: enough for the pictures these tests copy.
  void serve(const XSelectionRequestEvent& request) {
    std::lock_guard<std::mutex> hold(keptLock);
    // The offer is built from what was really kept, so a target that failed to transfer is not
    // listed.
    if (request.target == atom("TARGETS")) {
      std::vector<Atom> offered = {atom("TARGETS")};
      for (const auto& entry : keptData) offered.push_back(atom(entry.first.c_str()));
      XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      notify(request, request.property);
      return;
    }
    char* name = XGetAtomName(display, request.target);
    const auto found = keptData.find(name);
    XFree(name);
    // The maximum request size comes in units of four bytes; the 1024 leave room for the request's
    // own fields. A size of 4194303 units gives 16777212 bytes and a limit of 16776188.
    const size_t limit = static_cast<size_t>(XExtendedMaxRequestSize(display)) * 4 - 1024;
    if (found == keptData.end() || found->second.size() > limit) {
      notify(request, None);
      return;
    }
    XChangeProperty(display, request.requestor, request.property, request.target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(found->second.data()),
                    static_cast<int>(found->second.size()));
    notify(request, request.property);
  }

  void answer(const XSelectionRequestEvent& request) {
    if (request.selection == atom("CLIPBOARD_MANAGER") && request.target == atom("SAVE_TARGETS"))
      save(request);
    else if (request.selection == atom("CLIPBOARD"))
      serve(request);
    else
      notify(request, None);
  }

  void notify(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    // None here means refused. Otherwise the property must already have been written, since the
    // requestor reads it on receiving this event.
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    // Sends the reply together with the requests queued before it, in their order: the property
    // data or the new ownership reaches the server ahead of the notification.
    XFlush(display);
  }

  Style style;
  // Used by the constructor until the worker starts, then by the worker alone until the destructor
  // has joined it; the tests' thread must not make calls on it in between.
  Display* display = nullptr;
  Window window = 0;
  // Written before the worker starts and not changed afterwards, so it needs no lock.
  bool owns = false;
  std::thread worker;
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> requests{0};
  std::mutex keptLock;
  // Data by target name, guarded by keptLock on both threads.
  std::map<std::string, std::string> keptData;
};

class Clipboard : public ::testing::Test {
protected:
  void SetUp() override {
    fl_open_display();
    ASSERT_NE(fl_display, nullptr) << "the clipboard tests need an X server (xvfb-run -a)";
  }
  // Runs once after the suite's last test, so the tests share the folder and xclip.out in it.
  static void TearDownTestSuite() { fs::remove_all(testFolder()); }
};

const PictureSize offeredSizes[] = {
    {7, 5, 3},
    {6, 4, 4},        // the PNG keeps the alpha, the BMP drops it
    {3000, 2000, 3},  // in pieces: larger than one X request
};

TEST_F(Clipboard, OtherProgramsReadPngAndBmp) {
  for (const PictureSize& size : offeredSizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                 std::to_string(size.depth));
    const auto picture = makePicture(size);
    ASSERT_TRUE(pictureToClipboard(picture.get()));
    std::string targets, png, pngAgain, bmp;
    ASSERT_TRUE(readClipboard("TARGETS", targets));
    EXPECT_TRUE(contains(lines(targets), "image/png")) << targets;
    EXPECT_TRUE(contains(lines(targets), "image/bmp")) << targets;
    ASSERT_TRUE(readClipboard("image/png", png));
    // The eight signature bytes that open a PNG file; a shorter answer compares unequal too.
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(patternMismatch(png, picturePng, size, size.depth), "");
    ASSERT_TRUE(readClipboard("image/png", pngAgain));
    // A second read must give the same bytes, so serving one request may not use up or alter the
    // data.
    EXPECT_EQ(pngAgain, png);
    ASSERT_TRUE(readClipboard("image/bmp", bmp));
    EXPECT_EQ(patternMismatch(bmp, pictureBmp, size, 3), "");
  }
}

TEST_F(Clipboard, RefusesWhatItDoesNotOffer) {
  const auto picture = makePicture({4, 4, 3});
  ASSERT_TRUE(pictureToClipboard(picture.get()));
  for (const char* target : {"image/jpeg", "UTF8_STRING", "TARGET_SIZES"}) {
    std::string bytes;
    // Two outcomes pass: xclip reports failure, or it succeeds without delivering a byte.
    EXPECT_FALSE(readClipboard(target, bytes) && !bytes.empty()) << target;
  }
}

TEST_F(Clipboard, RefusesPicturesWithoutColour) {
  unsigned char grey[4] = {1, 2, 3, 4};
  // The image borrows the local array, which must therefore be declared before it and outlive it.
  Fl_RGB_Image picture(grey, 2, 2, 1);
  EXPECT_FALSE(pictureToClipboard(&picture));
  EXPECT_FALSE(pictureToClipboard(nullptr));
}

struct HandoverCase {
  const char* name;
  TestManager::Style style;
  PictureSize size;
};

const HandoverCase handovers[] = {
    {"small, target by target", TestManager::oneByOne, {7, 5, 3}},
    {"with alpha, all at once", TestManager::allAtOnce, {6, 4, 4}},
    {"large, target by target", TestManager::oneByOne, {3000, 2000, 3}},
    {"large, all at once", TestManager::allAtOnce, {3000, 2000, 3}},
};

TEST_F(Clipboard, TheManagerKeepsThePictureAfterTheProgramEnds) {
  for (const HandoverCase& handover : handovers) {
    SCOPED_TRACE(handover.name);
    // Made afresh for every case and before the copying program starts, which has to find a
    // manager. Its destructor gives up both selections before the next case begins.
    TestManager manager(handover.style);
    ASSERT_TRUE(manager.running());
    const pid_t owner = startOwnerProgram(handover.size);
    ASSERT_NE(owner, 0);
    int status = 0;
    ASSERT_TRUE(endsWithin(owner, 120.0, status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the copying program failed: " << status;
    EXPECT_EQ(manager.saveRequests(), 1);
    EXPECT_TRUE(manager.saved());
    // Read from the manager's memory instead of through xclip, so the size limit in serve does not
    // apply: 3000 x 2000 pixels of three bytes are already 18000000 bytes.
    EXPECT_EQ(patternMismatch(manager.kept("image/bmp"), pictureBmp, handover.size, 3), "");
    std::string png;
    // The copying program has ended by now, so this answer comes from the manager.
    ASSERT_TRUE(readClipboard("image/png", png));
    EXPECT_EQ(patternMismatch(png, picturePng, handover.size, handover.size.depth), "");
  }
}

TEST_F(Clipboard, ASilentManagerDoesNotKeepTheProgram) {
  TestManager manager(TestManager::silent);
  ASSERT_TRUE(manager.running());
  const pid_t owner = startOwnerProgram({5, 5, 3});
  ASSERT_NE(owner, 0);
  int status = 0;
  // The program has to give up waiting by itself; if endsWithin had to kill it, the test would
  // fail here.
  ASSERT_TRUE(endsWithin(owner, 60.0, status));
  // Status 0 is right although nothing was saved, as it reports the placing of the picture alone.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(manager.saveRequests(), 1);
}

TEST_F(Clipboard, WithoutAManagerTheHandoverLeavesThePictureHere) {
  const Atom manager = XInternAtom(fl_display, "CLIPBOARD_MANAGER", False);
  // The server may notice the closed connection of an earlier test's manager a little late, so
  // wait until the selection has no owner.
  ASSERT_TRUE(waitFor([&] { return XGetSelectionOwner(fl_display, manager) == None; }, 10.0));
  const PictureSize size = {9, 3, 3};
  const auto picture = makePicture(size);
  ASSERT_TRUE(pictureToClipboard(picture.get()));
  handClipboardToManager();
  std::string png;
  ASSERT_TRUE(readClipboard("image/png", png));
  EXPECT_EQ(patternMismatch(png, picturePng, size, 3), "");
}

TEST_F(Clipboard, NothingIsHandedOverOnceAnotherProgramTookTheClipboard) {
  TestManager manager(TestManager::oneByOne);
  ASSERT_TRUE(manager.running());
  const auto picture = makePicture({4, 4, 3});
  ASSERT_TRUE(pictureToClipboard(picture.get()));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), window, CurrentTime);
  // Makes the server process the new ownership before the handover starts; otherwise the request
  // could still sit in this connection's buffer.
  XSync(other, False);
  handClipboardToManager();
  EXPECT_EQ(manager.saveRequests(), 0);
  XCloseDisplay(other);
}

}  // namespace
