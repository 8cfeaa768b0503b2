// Tests of brivane-cli end to end, in process and as the real program: each operator on PNG,
// JPEG and BMP input, parameters and turns, folder output and its separators, non-ASCII and
// long names, per-file errors, usage errors and exit statuses.
#include "tools/cli/cli.h"

#include "tools/cli/progress.h"

#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "codecs/sample_word.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "tonemap/float_image.h"
#include "tonemap/operators.h"
#include "tests/codecs_test_files.h"
#include "tests/picture_fixtures.h"
#include "tests/small_file_system.h"
#include "tests/wide_files.h"
#include "version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;
using testfiles::dataDir;

// What one run of the tool left behind, whether it ran in process through runTool() or in a shell
// through shell(). The status of -1 survives when the command could not be started or did not exit
// normally. shell() captures standard output only, so err stays empty there.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes over the file: it is read from the start and then closed, which also deletes a file made
// by tmpfile(). The rewind is needed twice over, because the writer left the position at the end
// and C requires a repositioning between writing to a stream and reading from it.
std::string contentOf(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[1024];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

// The tool in process, with standard input holding input.
Outcome runTool(std::vector<std::string> args, const std::string& input = "") {
  // args is a copy, so the program name can be put in front without touching the caller's vector.
  // This has to come before argv is filled: inserting moves the strings, and pointers taken
  // earlier would dangle.
  args.insert(args.begin(), "brivane-cli");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The input is written and rewound before the call, so the tool reads it from its first byte and
  // then meets the end of the file. With no input given it meets the end at once.
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  // Two separate files let a test say which stream a text went to, at the price of losing the
  // order between them. Both are ordinary files and not terminals, which the progress test relies
  // on.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome result;
  result.status = runCli(int(argv.size()), argv.data(), in, out, err);
  std::fclose(in);
  result.out = contentOf(out);
  result.err = contentOf(err);
  return result;
}

// Gives null when the file cannot be read, so a test that needs a picture checks the result first.
// The caller owns the picture, and the tests hand it to a PictureGuard or release it themselves.
Fl_RGB_Image* load(const std::string& path) {
  const PictureFile file = readPictureFile(path.c_str());
  return file.status == readOk ? decodePicture(file.type, file.bytes.get(), file.length) : nullptr;
}

// A 4 × 3 picture with a distinct colour in every pixel, so turns and mix-ups show.
Fl_RGB_Image* patterned() {
  Fl_RGB_Image* picture = newPicture(4, 3, 3);
  unsigned char* p = mutablePixelsOf(picture);
  // The product and remainder are taken before 20 is added, so values run from 20 to at most 230
  // and fit a byte. 211 is prime and there are 36 bytes, so no value occurs twice: byte 0 is 20,
  // byte 1 is 39, and byte 12 is 228 % 211 + 20 = 37.
  for (unsigned i = 0; i < 4 * 3 * 3; ++i) p[i] = static_cast<unsigned char>(20 + i * 19 % 211);
  return picture;
}

// Writes the lowest byte first, as bitmap headers want it on whatever machine the test runs: 54
// becomes 54, 0, 0, 0.
void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A bottom-up 24-bit bitmap of the picture.
Bytes bmpOf(const Fl_RGB_Image* picture) {
  const int w = picture->w();
  const int h = picture->h();
  // Bitmap rows are padded to a multiple of four bytes. The 4-pixel picture has 12 bytes in a row
  // and needs no padding; a 3-pixel one would have 9 and be rounded up to 12.
  const int stride = (w * 3 + 3) / 4 * 4;
  Bytes out{'B', 'M'};
  // The pixels start after a 14-byte file header and a 40-byte info header, hence 54. For the 4 ×
  // 3 picture the whole file is 54 + 12 * 3 = 90 bytes.
  put32(out, uint32_t(54 + stride * h));
  put32(out, 0);
  put32(out, 54);
  // Ten words make the 40-byte info header. The fourth packs two 16-bit fields, one plane and 24
  // bits per pixel, into 0x00180001, which put32() lays out as 1, 0, 24, 0. The zeros after it
  // include the compression field, where zero means plain pixels.
  for (uint32_t v : {40u, uint32_t(w), uint32_t(h), 1u | 24u << 16, 0u, 0u, 0u, 0u, 0u, 0u})
    put32(out, v);
  // A positive height in the header means that the bottom row comes first, so the rows are taken
  // from the last to the first. Going downwards here would give a picture standing on its head.
  for (int y = h - 1; y >= 0; --y) {
    const unsigned char* row = pixelsOf(picture) + size_t(y) * w * 3;
    // Bitmaps store blue, green, red, while the picture holds red, green, blue, so the three bytes
    // are swapped. Rows are addressed as w * 3 bytes with no gap, so the picture must have three
    // channels and tightly packed rows.
    for (int x = 0; x < w; ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    out.resize(out.size() + size_t(stride - w * 3), 0);
  }
  return out;
}

// A 16 × 12 PNG whose image data is no zlib stream at all: not one row decodes.
Bytes junkDataPng() { return testfiles::pngOf(16, 12, PNG_COLOR_TYPE_RGB, {}, Bytes(40, 'j')); }

// "<seconds with two decimals> s -> <output>\n", the end of a picture's line.
bool isTimeAndOutput(const std::string& text, const std::string& output) {
  // The time differs from run to run, so the fixed tail is compared literally and the seconds are
  // checked for their form alone.
  const std::string tail = " s -> " + output + "\n";
  // At least one character must stand before the tail. The length test also keeps the subtraction
  // in compare() from wrapping round on a short text.
  if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string seconds = text.substr(0, text.size() - tail.size());
  const size_t dot = seconds.find('.');
  // The first dot needs something before it and exactly two characters after it: "0.05" has its
  // dot at 1 and length 4, so it passes, while ".05", "12" and "1.5" do not.
  if (dot == 0 || dot == std::string::npos || seconds.size() != dot + 3) return false;
  return std::all_of(seconds.begin(), seconds.end(),
                     [](char c) { return c == '.' || std::isdigit(c); });
}

// The real tool in a child process, its arguments handed over as they are: on Windows in one
// wide command line, which the tool splits back itself, so that no code page comes between.
class ToolProcess {
public:
  // A failed start is not reported here: process_ keeps its empty value, and the test has to ask
  // started(). The child inherits the environment of the test.
  explicit ToolProcess(std::vector<std::string> args) {
    args.insert(args.begin(), BRIVANE_CLI);
#ifdef _WIN32
    std::wstring line;
    // The quotes keep a path with blanks in one piece. Nothing inside an argument is escaped, so
    // arguments given here must not contain a quote or end in a backslash.
    for (const std::string& arg : args) line += L"\"" + testfiles::pathOf(arg).wstring() + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
      return;
    // The thread handle is of no use here and is closed at once. The process handle is kept, since
    // kill() and wait() need it, and wait() closes it.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
#else
    // posix_spawn takes an array of pointers ended by null. They point into args, which lives
    // until the end of the constructor, and by then the child has its own copy.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // After a failed spawn the content of process_ is not defined, so it is set back to the value
    // that started() takes for no process.
    if (posix_spawn(&process_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) process_ = 0;
#endif
  }
  // Ends a child that is still running when a test leaves early through a failed ASSERT. After
  // wait() or kill() there is nothing left to end and this does nothing.
  ~ToolProcess() { kill(); }
  // Two copies would hold the same handle or process id, and the second one to go would kill or
  // wait for a process that the first had already finished with.
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Also false again once wait() or kill() has finished, because both leave process_ empty.
  bool started() const { return process_ != Process(); }

  // Ends the tool at once, as a crash or a power cut would, and waits until it is gone.
  void kill() {
    // Without this test an empty process_ would be dangerous on POSIX: a kill with process id 0
    // goes to the whole process group, the test program included.
    if (!started()) return;
#ifdef _WIN32
    // The exit code 137 is a mark that wait() recognises, so a killed tool gives -1 on Windows as
    // it does on POSIX.
    TerminateProcess(process_, 137);
#else
    ::kill(process_, SIGKILL);
#endif
    // Ending a process only begins with the signal or TerminateProcess. Waiting makes sure that it
    // writes no more when the caller looks at the folder, and it releases the handle or the
    // zombie.
    wait();
  }

  // The tool's exit code once it has ended; -1 when it did not end by itself.
  int wait() {
    if (!started()) return -1;
    int code = -1;
#ifdef _WIN32
    DWORD exitCode = 0;
    WaitForSingleObject(process_, INFINITE);
    // The mark set by kill() is filtered out, so the result stays -1 for a process that was ended
    // from outside.
    if (GetExitCodeProcess(process_, &exitCode) && exitCode != 137) code = int(exitCode);
    CloseHandle(process_);
#else
    int status = 0;
    // A process ended by a signal has no exit code: WIFEXITED is false for it and the result stays
    // -1.
    if (waitpid(process_, &status, 0) == process_ && WIFEXITED(status)) code = WEXITSTATUS(status);
#endif
    // From here on the id or handle may belong to another process, so it is forgotten. A second
    // wait() gives -1, and the destructor sends no signal.
    process_ = Process();
    return code;
  }

private:
#ifdef _WIN32
  using Process = HANDLE;
#else
  using Process = pid_t;
#endif
  // Empty, that is a null handle or process id 0, as long as there is no child to end or to wait
  // for.
  Process process_ = Process();
};

class Cli : public testfiles::TempFolder {
protected:
  void SetUp() override {
    // The base comes first, because path() and write() below need the folder.
    TempFolder::SetUp();
    PictureGuard picture(patterned());
    // A fatal failure in SetUp() makes the test framework skip the test body, so no test runs
    // without its inputs.
    ASSERT_TRUE(writePng(picture.get(), path("in.png").c_str(), nullptr));
    write("in.bmp", bmpOf(picture.get()));
    fs::copy_file(dataDir + "photo.jpg", path("in.jpg"));
  }

  // What the operator gives for the input's picture, turned first, with these parameters.
  static Bytes expected(const std::string& input, int mode, const float params[4],
                        const std::vector<bool>& clockwise = {}) {
    // Repeats by direct calls what the tool should do: decode, turn, then apply the operator. The
    // input must decode when turns are given, since the picture goes straight into the rotation.
    Fl_RGB_Image* picture = load(input);
    for (bool right : clockwise) {
      Fl_RGB_Image* next = right ? rotateClockwise(picture) : rotateCounterClockwise(picture);
      // A rotation gives a new picture, so the one before it is released at each step. The guard
      // is made after the loop, when picture holds the last one.
      releaseImage(picture);
      picture = next;
    }
    PictureGuard source(picture);
    PictureGuard result(applyOperator(mode, source.get(), params));
    // A failed operator gives an empty list instead of a crash, and the comparison in the test
    // then reports the difference.
    return result.get() ? bytesOf(result.get()) : Bytes{};
  }

  // A PNG of a pattern that compresses little, so that writing it takes a while.
  bool writePatternPng(const std::string& name, int width, int height) const {
    PictureGuard big(newPicture(width, height, 3));
    unsigned char* p = mutablePixelsOf(big.get());
    for (size_t i = 0; i < pixelBytesOf(big.get()); ++i)
      p[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    return writePng(big.get(), path(name).c_str(), nullptr);
  }

  // Empty when the file is missing or does not decode. Tests that expect 4 * 3 * 3 = 36 bytes
  // therefore also prove that the file is a readable picture.
  static Bytes pixelsIn(const std::string& file) {
    PictureGuard picture(load(file));
    return picture.get() ? bytesOf(picture.get()) : Bytes{};
  }
};

TEST_F(Cli, EachOperatorOnPngJpegAndBmp) {
  // Each row joins the option's word, the operator's index for the direct call, and the title
  // which the report line shows.
  const struct {
    const char* mode;
    int index;
    const char* title;
  } modes[] = {{"log", 0, "log mapping"}, {"reinhard", 1, "Reinhard '05"}, {"eclahe", 2, "eCLAHE"}};
  for (const char* input : {"in.png", "in.jpg", "in.bmp"}) {
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(input) + " " + m.mode);
      // The name depends on the mode alone, so the JPEG and BMP rounds write over the outputs of
      // the rounds before them.
      const std::string output = path(std::string("out-") + m.mode + ".png");
      const Outcome r = runTool({"-m", m.mode, path(input), "-o", output});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      const bool jpeg = std::string(input) == "in.jpg";
      const std::string line =
          path(input) + ": " + (jpeg ? "40x30" : "4x3") + ", " + m.title + ", ";
      // rfind() with position 0 can match at the very start only, so this means "begins with". It
      // is an ASSERT because the next line cuts off that many characters and would throw on a
      // shorter text.
      ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      EXPECT_TRUE(isTimeAndOutput(r.out.substr(line.size()), output)) << r.out;
      // The direct call uses the table's defaults, so this also shows that the tool falls back to
      // them when no parameter is given.
      float defaults[4] = {};
      operatorDefaults(m.index, defaults);
      EXPECT_EQ(pixelsIn(output), expected(path(input), m.index, defaults));
    }
  }
}

TEST_F(Cli, ModeNumbersAndParametersAsTheWindowTakesThemOrByName) {
  // params holds what the operator must receive after the gaps are filled. For "-m 1 -p
  // ,0.5,,0.25" the empty first and third fields keep the defaults 1 and 0.5, giving 1, 0.5, 0.5,
  // 0.25. Two rows put the parameters before -m, so the defaults can be filled in only once the
  // mode is known.
  const struct {
    std::vector<std::string> options;
    int mode;
    float params[4];
  } cases[] = {
      {{}, 0, {1.0f, 0.0f, 0, 0}},
      {{"-m", "0", "-p", "2.2"}, 0, {2.2f, 0.0f, 0, 0}},
      {{"-m", "1", "-p", ",0.5,,0.25"}, 1, {1.0f, 0.5f, 0.5f, 0.25f}},
      {{"-p", "1.5,2", "-m", "reinhard"}, 1, {1.5f, 2.0f, 0.5f, 0.0f}},
      {{"-m", "2", "-p", "3.9,2.2,4"}, 2, {3.9f, 2.2f, 4.0f, 0}},
      {{"-m", "eclahe", "-p", "3,2,4"},
       2,
       {3.9f, 2.2f, 4.0f, 0}},                                    // P1, P2 are cut to whole numbers
      {{"-m", "log", "-p", "1e0,0,7,7"}, 0, {1.0f, 0.0f, 7, 7}},  // unused values are ignored
      // Named parameters, which win over -p's values wherever they stand.
      {{"--gamma", "2.2"}, 0, {2.2f, 0.0f, 0, 0}},
      {{"--exposure=1.5", "-p", "3,7"}, 0, {3.0f, 1.5f, 0, 0}},
      {{"--exposure=1.5", "-p", "3", "--gamma=-2"}, 0, {-2.0f, 1.5f, 0, 0}},
      {{"-m", "reinhard", "--intensity=2", "--contrast", "0.6", "--adaptation=0",
        "--colour-correction=1"},
       1,
       {2.0f, 0.6f, 0.0f, 1.0f}},
      {{"--regions-down=5", "-m", "eclahe", "--regions-across=3", "--clip-limit", "2.5"},
       2,
       {3.0f, 5.0f, 2.5f, 0}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    SCOPED_TRACE(testing::PrintToString(args));
    args.insert(args.end(), {path("in.png"), "-o", path("out.png")});
    // This has to stop the test: a failed run would leave out.png from the case before, and the
    // comparison would then be made with the wrong picture.
    ASSERT_EQ(runTool(args).status, 0);
    EXPECT_EQ(pixelsIn(path("out.png")), expected(path("in.png"), c.mode, c.params));
  }
}

TEST_F(Cli, TurnsApplyInOrderBeforeProcessing) {
  const float defaults[4] = {1.0f, 0.0f, 0, 0};
  // One turn swaps the sides, 4 × 3 to 3 × 4. Two left turns make half a turn and right with left
  // cancels out, both back at 4 × 3, so there the size proves nothing and the distinct pixel
  // values have to show the difference.
  const struct {
    std::vector<std::string> turns;
    std::vector<bool> clockwise;
    int width, height;
  } cases[] = {
      {{"-r", "right"}, {true}, 3, 4},
      {{"-r", "left"}, {false}, 3, 4},
      {{"-r", "left", "-r", "left"}, {false, false}, 4, 3},
      {{"-r", "right", "-r", "left"}, {true, false}, 4, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.turns;
    SCOPED_TRACE(testing::PrintToString(args));
    args.insert(args.end(), {path("in.bmp"), "-o", path("out.png")});
    ASSERT_EQ(runTool(args).status, 0);
    PictureGuard result(load(path("out.png")));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(result.get()->w(), c.width);
    EXPECT_EQ(result.get()->h(), c.height);
    EXPECT_EQ(bytesOf(result.get()), expected(path("in.bmp"), 0, defaults, c.clockwise));
  }
}

TEST_F(Cli, SeveralInputsOrAFolderGiveStemHdrFiles) {
  fs::create_directory(dir / "results");
  // The photo needs another name here, since in.jpg and in.png would both want in_hdr.png.
  fs::copy_file(path("in.jpg"), path("photo.jpg"));
  const Outcome several = runTool({path("in.png"), path("photo.jpg"), "-o", path("results")});
  EXPECT_EQ(several.status, 0);
  EXPECT_EQ(std::count(several.out.begin(), several.out.end(), '\n'), 2);
  // Only the last extension is dropped: archive.tar.bmp becomes archive.tar_hdr.png. A single
  // INPUT also gets such a name when OUTPUT is a folder.
  fs::copy_file(path("in.bmp"), path("archive.tar.bmp"));
  EXPECT_EQ(runTool({"-q", path("archive.tar.bmp"), "-o", path("results/")}).status, 0);
  EXPECT_EQ(entries("results"),
            (std::vector<std::string>{"archive.tar_hdr.png", "in_hdr.png", "photo_hdr.png"}));
}

// True when the folder takes names that differ only in case for one, as the tool's probe
// should find too.
bool foldsCase(const fs::path& folder) {
  const fs::path probe = folder / "Case-Probe";
  std::ofstream(probe).put('p');
  const bool folds = fs::exists(folder / "cASE-pROBE");
  fs::remove(probe);
  return folds;
}

// Two outputs of one run that would be one file: the second would silently replace the
// first, so the run is refused before anything is written, whether the names are the same,
// differ in case only where the folder does not tell them apart, or are two names of one file.
TEST_F(Cli, OutputsThatWouldBeOneFileAreRefusedBeforeAnythingIsWritten) {
  fs::create_directory(dir / "results");
  for (const char* folder : {"a", "b", "same"}) fs::create_directory(dir / folder);
  fs::copy_file(path("in.png"), path("same/in.png"));
  fs::copy_file(path("in.png"), path("a/X.png"));
  fs::copy_file(path("in.bmp"), path("b/x.bmp"));
  fs::copy_file(path("in.png"), path("one.png"));
  fs::copy_file(path("in.bmp"), path("two.bmp"));
  write("results/two_hdr.png", Bytes(10, 't'));
  fs::create_hard_link(testfiles::pathOf(path("results/two_hdr.png")),
                       testfiles::pathOf(path("results/one_hdr.png")));
  const bool folds = foldsCase(dir / "results");
  const std::string results = path("results");
  const struct {
    std::vector<std::string> inputs;
    bool clash;
    std::string first, second, output;
  } cases[] = {
      {{path("in.png"), path("in.jpg")},
       true,
       path("in.png"),
       path("in.jpg"),
       pathInFolder(results, "in_hdr.png")},
      {{"-j", "2", path("in.png"), path("same/in.png")},
       true,
       path("in.png"),
       path("same/in.png"),
       pathInFolder(results, "in_hdr.png")},
      {{path("a/X.png"), path("b/x.bmp")},
       folds,
       path("a/X.png"),
       path("b/x.bmp"),
       pathInFolder(results, "x_hdr.png")},
      {{path("one.png"), path("two.bmp")},
       true,
       path("one.png"),
       path("two.bmp"),
       pathInFolder(results, "two_hdr.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.inputs));
    const std::vector<std::string> before = entries("results");
    std::vector<std::string> args = c.inputs;
    args.insert(args.end(), {"-q", "-o", results});
    const Outcome r = runTool(args);
    if (!c.clash) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(entries("results").size(), before.size() + 2);
      for (const char* name : {"X_hdr.png", "x_hdr.png"}) fs::remove(dir / "results" / name);
      continue;
    }
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "brivane-cli: the outputs for " + c.first + " and " + c.second +
                         " would be one file, " + c.output +
                         "; nothing was written (see brivane-cli --help)\n");
    EXPECT_EQ(entries("results"), before);
    EXPECT_EQ(read(path("results/two_hdr.png")), Bytes(10, 't'));
  }
}

TEST_F(Cli, FailedFilesAreNamedAndTheOthersStillProcessed) {
  fs::copy_file(dataDir + "broken.png", path("broken.png"));  // its data breaks after a few rows
  write("junk.png", junkDataPng());
  write("notes.txt", Bytes(100, 'n'));
  write("tiny.png", Bytes{0x89, 'P', 'N', 'G'});
  fs::create_directory(dir / "results");
  // One job at a time, so that the lines come in the INPUTs' order.
  const Outcome r =
      runTool({"-j", "1", path("missing.png"), path("notes.txt"), path("tiny.png"),
               path("junk.png"), path("broken.png"), path("in.png"), "-o", path("results")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brivane-cli: " + path("missing.png") + ": not found\n" +
                       "brivane-cli: " + path("notes.txt") +
                       ": not a PNG, JPEG, BMP, TIFF, camera raw or Radiance picture\n" +
                       "brivane-cli: " + path("tiny.png") +
                       ": not a PNG, JPEG, BMP, TIFF, camera raw or Radiance picture\n" +
                       "brivane-cli: " + path("junk.png") + ": broken picture data\n" +
                       "brivane-cli: " + path("broken.png") +
                       ": damaged data, written as far as it decodes\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_EQ(entries("results"), (std::vector<std::string>{"broken_hdr.png", "in_hdr.png"}));
  // Damaged data alone is a lesser failure than a file that gave nothing.
  EXPECT_EQ(runTool({"-q", path("broken.png"), path("in.png"), "-o", path("results")}).status, 1);
}

// Sets an environment variable for one scope.
class ScopedVariable {
public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* before = std::getenv(name);
    if (before) previous_ = before;
    testfiles::setVariable(name, value);
  }
  ~ScopedVariable() {
    testfiles::setVariable(name_.c_str(), previous_.empty() ? nullptr : previous_.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  std::string name_;
  std::string previous_;
};

// Each output that cannot be written says why, in the system's words, and leaves nothing.
TEST_F(Cli, UnwritableOutputFailsAndAnExistingOutputSurvivesAFailure) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the output last
    std::string reason;
  };
  std::vector<Case> cases = {
      {"missing folder",
       {path("in.png"), "-o", path("nowhere/out.png")},
       "No such file or directory"},
  };
#ifndef _WIN32  // no tmpfs to mount
  // Noise: the results are as large as their pixels, 3 MB, which no small file system holds.
  PictureGuard noise(noisePicture(1000, 1000));
  ASSERT_TRUE(writePng(noise.get(), path("noise.png").c_str(), nullptr));
  const testfiles::SmallFileSystem full(dir / "full", "1m");
  const testfiles::SmallFileSystem readOnly(dir / "read-only", "1m", true);
  if (full.mounted()) {
    cases.push_back({"full file system, PNG",
                     {path("noise.png"), "-o", path("full/out.png")},
                     "No space left on device"});
    cases.push_back({"full file system, JPEG",
                     {"--quality", "100", path("noise.png"), "-o", path("full/out.jpg")},
                     "No space left on device"});
  } else {
    std::printf("tmpfs cannot be mounted here: no cases of a full file system\n");
  }
  if (readOnly.mounted()) {
    cases.push_back({"read-only file system",
                     {path("in.png"), "-o", path("read-only/out.png")},
                     "Read-only file system"});
  } else if (geteuid() != 0) {
    std::printf("tmpfs cannot be mounted here: a read-only folder instead\n");
    ASSERT_EQ(chmod(path("read-only").c_str(), 0555), 0);
    cases.push_back({"read-only folder",
                     {path("in.png"), "-o", path("read-only/out.png")},
                     "Permission denied"});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& output = c.args.back();
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brivane-cli: " + c.args[c.args.size() - 3] + ": cannot write " + output +
                         ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
    const fs::path folder = testfiles::pathOf(output).parent_path();
    if (fs::exists(folder)) {
      EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
  }

  const Bytes old(64, 'o');
  write("out.png", old);
  EXPECT_EQ(runTool({write("junk.png", junkDataPng()), "-o", path("out.png")}).status, 2);
  EXPECT_EQ(read(path("out.png")), old);
  EXPECT_EQ(runTool({"-q", path("in.png"), "-o", path("out.png")}).status, 0);
  EXPECT_NE(read(path("out.png")), old);
}

// A text chunk whose CRC fails, before the image data or after it: every pixel decoded, so
// the picture is written whole, the run succeeds, and the chunk left out is told.
TEST_F(Cli, ABadCrcTextChunkIsAWarningWhereverItStands) {
  Bytes chunk = testfiles::pngChunk("tEXt", {'K', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'});
  chunk.back() ^= 1;
  const Bytes png = read(path("in.png"));
  ASSERT_EQ(runTool({"-q", path("in.png"), "-o", path("whole_out.png")}).status, 0);
  const auto at = [&](const char* type) {
    const Bytes name(type, type + 4);
    return std::search(png.begin(), png.end(), name.begin(), name.end()) - 4;
  };
  for (const char* before : {"IDAT", "IEND"}) {
    SCOPED_TRACE(std::string("before ") + before);
    Bytes file(png.begin(), at(before));
    testfiles::append(file, chunk);
    file.insert(file.end(), at(before), png.end());
    const std::string input = write("late.png", file);
    const Outcome r = runTool({"-q", input, "-o", path("late_out.png")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "brivane-cli: " + input + ": warning: tEXt chunk: CRC error\n");
    EXPECT_EQ(pixelsIn(path("late_out.png")), pixelsIn(path("whole_out.png")));
  }
}

// ---- inputs that are not whole, usable pictures ----

// Sets the memory budget for one scope, as a small machine would have it.
class MemoryBudget : public ScopedVariable {
public:
  explicit MemoryBudget(const char* megabytes) : ScopedVariable("BRIVANE_MEMORY_MB", megabytes) {}
};

std::string sizeMessage(const std::string& input, uint64_t width, uint64_t height, int mode,
                        int budgetMb) {
  float defaults[4] = {};
  operatorDefaults(mode, defaults);
  const uint64_t need =
      width * height * (4 + operatorBytesPerPixel(mode)) + operatorFixedBytes(mode, defaults);
  return "brivane-cli: " + input + ": " + std::to_string(width) + " \u00d7 " +
         std::to_string(height) + " needs " + std::to_string((need + (1 << 20) - 1) >> 20) +
         " MB, more than the " + std::to_string(budgetMb) + " MB allowed\n";
}

TEST_F(Cli, EachUnusableInputIsNamedWithWhatIsWrong) {
  // 64 MB is small enough for a 2000 × 2000 picture to be refused, so the test needs no huge pixel
  // data, and the result does not depend on the memory of the machine.
  const MemoryBudget budget("64");
  fs::create_directory(dir / "folder");
  write("giant.png", testfiles::transparentRgbPng());
  // Three times 2^30 bytes are the 3072 MB of the message. The file is sparse, so it has this
  // length without taking that room on the disk.
  testfiles::sparseFile(path("huge.png"), uint64_t(3) << 30);
  {
    // The inner scope frees the pixels before the tool runs, as only the file is needed.
    PictureGuard big(newPicture(2000, 2000, 3));
    std::memset(mutablePixelsOf(big.get()), 90, pixelBytesOf(big.get()));
    ASSERT_TRUE(writePng(big.get(), path("big.png").c_str(), nullptr));
  }
  struct Case {
    const char* input;
    std::vector<std::string> mode;
    std::string problem;  // the error line
  };
  // A vector and not a fixed array, because the FIFO case is added below on systems that have
  // FIFOs.
  std::vector<Case> cases = {
      {"folder", {}, "brivane-cli: " + path("folder") + ": not a regular file\n"},
      {"huge.png", {}, "brivane-cli: " + path("huge.png") + ": file too large (3072 MB)\n"},
      {"giant.png", {}, sizeMessage(path("giant.png"), 23171, 23171, modeLogMapping, 64)},
      {"big.png", {"-m", "reinhard"}, sizeMessage(path("big.png"), 2000, 2000, modeReinhard05, 64)},
  };
#ifndef _WIN32                                       // Windows has no FIFOs
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);  // nobody writes: a read would wait for ever
  cases.push_back({"fifo", {}, "brivane-cli: " + path("fifo") + ": not a regular file\n"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = c.mode;
    args.insert(args.end(), {path(c.input), "-o", path("out.png")});
    const Outcome r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.problem);
    // Checked after each case, which also guarantees that the next one starts without an output.
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
  {
    // With this budget the memory check lets the picture through, and the limit on a single
    // picture is met instead. 23171 is the smallest square side at which four bytes per pixel pass
    // 2^31: 23170 gives 2,147,395,600 and still fits. The 64 MB budget applies again after the
    // block.
    const MemoryBudget plenty("100000");
    const Outcome r = runTool({path("giant.png"), "-o", path("out.png")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "brivane-cli: " + path("giant.png") +
                  ": 23171 \u00d7 23171 is more than one picture can hold (2048 MB of pixels)\n");
  }
  // A picture too big for the budget is no reason to stop: the good file after it is written.
  fs::create_directory(dir / "results");
  const Outcome batch = runTool({"-q", path("giant.png"), path("in.png"), "-o", path("results")});
  EXPECT_EQ(batch.status, 2);
  EXPECT_EQ(batch.err, sizeMessage(path("giant.png"), 23171, 23171, modeLogMapping, 64));
  EXPECT_EQ(entries("results"), std::vector<std::string>{"in_hdr.png"});
}

// Every 1 KB cut of a real photo: written as far as it decodes (status 1), or refused
// (status 2) where the cut leaves no picture at all.
TEST_F(Cli, ACutPhotoIsWrittenAsFarAsItDecodesAndSaysSo) {
  const Bytes photo = read(std::string(BRIVANE_TEST_DATA) + "/widgets/aitzgorri.jpg");
  // The uncut photo comes first, to show that the errors below come from the cutting and not from
  // the photo.
  const Outcome whole = runTool({"-q", write("cut.jpg", photo), "-o", path("out.png")});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.err, "");
  int damaged = 0;
  for (size_t length = 1024; length < photo.size(); length += 1024) {
    SCOPED_TRACE(length);
    // Without this the output of a shorter cut would still be there, and both the check for no
    // output and the check of the written picture would look at the wrong file.
    fs::remove(dir / "out.png");
    write("cut.jpg", Bytes(photo.begin(), photo.begin() + long(length)));
    const Outcome r = runTool({"-q", path("cut.jpg"), "-o", path("out.png")});
    if (r.status == 2) {
      EXPECT_EQ(r.err, "brivane-cli: " + path("cut.jpg") + ": broken picture data\n");
      EXPECT_FALSE(fs::exists(dir / "out.png"));
      continue;
    }
    ++damaged;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "brivane-cli: " + path("cut.jpg") + ": damaged data, written as far as it decodes\n");
    PictureGuard written(load(path("out.png")));
    ASSERT_NE(written.get(), nullptr);
    // A cut takes away data but not size: even the shortest usable piece gives a picture of the
    // photo's full width.
    EXPECT_EQ(written.get()->w(), 400);
  }
  // Keeps the loop from passing when each cut was simply refused, or when the photo was too short
  // to be cut often.
  EXPECT_GT(damaged, 15);  // the headers end within the first kilobytes
}

// ---- outputs ----

TEST_F(Cli, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  fs::copy_file(path("in.png"), path("x_hdr.png"));
  // Made with CreateHardLinkW on Windows: a second name the file's identity tells apart.
  fs::create_hard_link(testfiles::pathOf(path("in.bmp")),
                       testfiles::pathOf(path("\uC0AC\uC9C4.bmp")));
  fs::create_directory(dir / "results");
  const std::string folder = dir.u8string();
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  std::vector<Case> cases = {
      {{path("in.jpg"), "-o", path("in.jpg")},
       "the output for " + path("in.jpg") + ", " + path("in.jpg") + ", is the INPUT " +
           path("in.jpg")},
      {{path("in.bmp"), "-o", path("\uC0AC\uC9C4.bmp")},
       "the output for " + path("in.bmp") + ", " + path("\uC0AC\uC9C4.bmp") + ", is the INPUT " +
           path("in.bmp")},
      // x.png would make x_hdr.png, which is the second INPUT, before that is read.
      {{path("x.png"), path("x_hdr.png"), "-o", folder},
       "the output for " + path("x.png") + ", " + path("x_hdr.png") + ", is the INPUT " +
           path("x_hdr.png")},
  };
#ifndef _WIN32  // symbolic links need a privilege on Windows
  fs::create_symlink(path("in.jpg"), path("link.jpg"));
  cases.push_back({{path("in.jpg"), "-o", path("link.jpg")},
                   "the output for " + path("in.jpg") + ", " + path("link.jpg") +
                       ", is the INPUT " + path("in.jpg")});
#endif
  fs::copy_file(path("in.png"), path("x.png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto before = entries();
    const Bytes jpeg = read(path("in.jpg"));
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err,
              "brivane-cli: " + c.problem + "; nothing was written (see brivane-cli --help)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read(path("in.jpg")), jpeg);
  }
}

#ifndef _WIN32  // symbolic links, devices, FIFOs and permission bits
// What the output names decides how it is written: through a link to its target, straight
// into what is not a regular file, over a file with its permissions kept.
TEST_F(Cli, OutputsThatAreNotPlainNewFiles) {
  const std::string target = path("target.png");
  write("target.png", Bytes(10, 't'));
  fs::create_symlink(target, path("link.png"));
  const Outcome viaLink = runTool({"-q", path("in.png"), "-o", path("link.png")});
  EXPECT_EQ(viaLink.status, 0) << viaLink.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(pixelsIn(target).size(), 4u * 3 * 3);

  EXPECT_EQ(runTool({"-q", path("in.png"), "-o", "/dev/null"}).status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  Bytes piped;
  std::thread reader([&] { piped = read(path("pipe")); });
  const Outcome toPipe = runTool({"-q", path("in.png"), "-o", path("pipe")});
  reader.join();
  EXPECT_EQ(toPipe.status, 0);
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(Bytes(piped.begin(), piped.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));

  write("private.png", Bytes(10, 'p'));
  fs::permissions(path("private.png"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(runTool({"-q", path("in.png"), "-o", path("private.png")}).status, 0);
  EXPECT_EQ(fs::status(path("private.png")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(pixelsIn(path("private.png")).size(), 4u * 3 * 3);

  const std::string longName = std::string(246, 'n') + ".png";  // 250 bytes, a valid name
  EXPECT_EQ(runTool({"-q", path("in.png"), "-o", path(longName)}).status, 0);
  EXPECT_EQ(pixelsIn(path(longName)).size(), 4u * 3 * 3);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.bmp", "in.jpg", "in.png", "link.png", longName,
                                                 "pipe", "private.png", "target.png"}));
}

#endif

// The names in the folder, sorted. Windows has no unnamed files: a killed writer leaves its
// hidden ".NAME.XXXXXX" there (removed on every failure it lives through), which is left out.
std::vector<std::string> visibleEntriesIn(std::vector<std::string> names) {
#ifdef _WIN32
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) { return name[0] == '.'; }),
              names.end());
#endif
  return names;
}

// The real tool killed at random moments of a batch of large writes: every output is
// either the old file or a whole new one, and nothing else is left in the folder.
TEST_F(Cli, AKilledBatchLeavesOldOrWholeFilesAndNoStrayFile) {
  ASSERT_TRUE(writePatternPng("big.png", 2400, 1600));
  fs::create_directory(dir / "out");
  std::vector<std::string> args{"-q", "-m", "eclahe"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    fs::copy_file(path("big.png"), path(name));
    args.push_back(path(name));
    write("out/p" + std::to_string(i) + "_hdr.png", Bytes(20, 'o'));  // the old outputs
  }
  args.insert(args.end(), {"-o", path("out")});
  const std::vector<std::string> names = entries("out");
  for (int round = 0; round < 6; ++round) {
    ToolProcess tool(args);
    ASSERT_TRUE(tool.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + round * 90));
    tool.kill();
    EXPECT_EQ(visibleEntriesIn(entries("out")), names);
    for (const std::string& name : names) {
      const Bytes bytes = read(path("out/" + name));
      if (bytes == Bytes(20, 'o')) continue;
      PictureGuard picture(load(path("out/" + name)));
      ASSERT_NE(picture.get(), nullptr) << name << " is neither the old file nor a whole new one";
      EXPECT_EQ(picture.get()->w(), 2400);
    }
  }
}

#ifdef _WIN32
// How the reader at the other end of -o - treats the picture, and so how the tool's run ends.
enum class Reading { toTheEnd, intoAFile, notAtAll, first100Bytes };

// A handle the tool inherits: its standard output, or what stands in for its other streams.
HANDLE inheritable(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 1);
  return handle;
}

// The real tool with its standard output in the handle, or null when it did not start.
HANDLE startWithOutput(std::vector<std::string> args, HANDLE output) {
  args.insert(args.begin(), BRIVANE_CLI);
  std::wstring line;
  for (const std::string& arg : args) line += L"\"" + testfiles::pathOf(arg).wstring() + L"\" ";
  const HANDLE nowhere = inheritable(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = output;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  CloseHandle(nowhere);
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  return info.hProcess;
}

std::string readToTheEnd(HANDLE pipe, size_t most = std::string::npos) {
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (bytes.size() < most &&
         ReadFile(pipe, chunk, DWORD(std::min(sizeof chunk, most - bytes.size())), &got, nullptr) &&
         got > 0)
    bytes.append(chunk, got);
  return bytes;
}

// Waits until the tool has begun to hand over the picture: it is then in the middle of it.
bool bytesArrive(HANDLE pipe) {
  for (int tries = 0; tries < 1200; ++tries) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
    if (waiting > 0) return true;
    Sleep(50);
  }
  return false;
}

// The exit code, or -1 when the tool had to be ended because it did not end by itself.
int exitCodeOf(HANDLE process) {
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) TerminateProcess(process, DWORD(-1));
  WaitForSingleObject(process, INFINITE);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return int(code);
}

// -o - leaves no file in the temporary folder, however the tool ends, and the picture still
// arrives whole through a pipe and into a regular file.
TEST_F(Cli, StandardOutputLeavesNoFileHoweverTheToolEnds) {
  ASSERT_TRUE(writePatternPng("big.png", 2400, 1600));
  fs::create_directory(dir / "tmp");
  const ScopedVariable tmp("TMP", path("tmp").c_str());
  const ScopedVariable temp("TEMP", path("tmp").c_str());
  const struct {
    const char* name;
    Reading reading;
  } cases[] = {
      {"a pipe read to the end", Reading::toTheEnd},
      {"a regular file", Reading::intoAFile},
      {"a pipe nobody reads, the tool killed", Reading::notAtAll},
      {"a pipe closed after 100 bytes", Reading::first100Bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (c.reading == Reading::intoAFile) {
      writer = CreateFileW(testfiles::pathOf(path("out.png")).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    } else {
      ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    }
    const HANDLE tool = startWithOutput({"-q", path("big.png"), "-o", "-"}, inheritable(writer));
    CloseHandle(writer);
    ASSERT_NE(tool, nullptr);
    std::string bytes;
    if (c.reading == Reading::toTheEnd) bytes = readToTheEnd(reader);
    if (c.reading == Reading::first100Bytes) {
      EXPECT_EQ(readToTheEnd(reader, 100).size(), 100u);
    }
    if (c.reading == Reading::notAtAll) {
      EXPECT_TRUE(bytesArrive(reader));
      TerminateProcess(tool, 137);
    }
    if (reader) CloseHandle(reader);
    const int code = exitCodeOf(tool);
    EXPECT_EQ(entries("tmp"), std::vector<std::string>{});
    if (c.reading == Reading::first100Bytes) {
      EXPECT_NE(code, 0);  // ended by itself, the lost bytes told
      EXPECT_NE(code, -1);
    }
    if (c.reading != Reading::toTheEnd && c.reading != Reading::intoAFile) continue;
    EXPECT_EQ(code, 0);
    if (c.reading == Reading::toTheEnd) write("piped.png", Bytes(bytes.begin(), bytes.end()));
    PictureGuard picture(load(path(c.reading == Reading::toTheEnd ? "piped.png" : "out.png")));
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_EQ(picture.get()->w(), 2400);
    EXPECT_EQ(picture.get()->h(), 1600);
  }
}
#endif

// ---- names and separators ----

// A result in a folder takes the separator the folder already uses, else the system's own;
// the INPUT's stem starts after its last separator (on Windows '\' as well as '/').
TEST_F(Cli, FolderResultsJoinWithTheFolderSeparator) {
  fs::create_directory(dir / "sub");
  fs::copy_file(path("in.png"), path("sub/photo.png"));
  const std::string input = path("sub/photo.png");
  const std::string results = path("results");
  struct Case {
    std::string input;
    std::string folder;
    std::string written;
  };
  // The results folder is given without a separator, where the system's own is added, and with one
  // at its end, where none may be added.
  std::vector<Case> cases = {
      {input, results, results + preferredSeparator + "photo_hdr.png"},
      {input, results + "/", results + "/photo_hdr.png"},
  };
#ifdef _WIN32
  // The same folder written with forward slashes, to show that the separator is taken from the
  // text of the argument and not from the system.
  const std::string forward = testfiles::pathOf(results).generic_u8string();  // C:/.../results
  cases.insert(cases.end(), {
                                {input, results + "\\", results + "\\photo_hdr.png"},
                                {input, forward, forward + "/photo_hdr.png"},
                                {testfiles::pathOf(input).generic_u8string(), results,
                                 results + "\\photo_hdr.png"},
                            });
#else
  // On Linux a backslash is a letter of the name.
  fs::copy_file(path("in.png"), path("sub\\photo.png"));
  // Here the whole name "sub\photo.png" is one file in the test folder, so its stem is "sub\photo"
  // and the backslash must come back in the result's name.
  cases.push_back({path("sub\\photo.png"), results, results + "/sub\\photo_hdr.png"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -o " + c.folder);
    // Starting with an empty folder lets the last check demand exactly one file, so a result under
    // a wrongly joined name is noticed.
    testfiles::removeTree(dir / "results");
    fs::create_directory(dir / "results");
    const Outcome r = runTool({c.input, "-o", c.folder});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line = c.input + ": 4x3, log mapping, ";
    ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
    EXPECT_TRUE(isTimeAndOutput(r.out.substr(line.size()), c.written)) << r.out;
    EXPECT_EQ(pixelsIn(c.written).size(), 4u * 3 * 3);
    EXPECT_EQ(entries("results").size(), 1u);
  }
}

// Names the system takes only as UTF-16 and paths past 260 characters, as INPUTs, as the
// folder of the results and as an OUTPUT file: in process, and through the real tool's
// command line, which on Windows reaches it as UTF-16.
TEST_F(Cli, NonAsciiAndLongNamesInAndOut) {
  const std::string deep = deepName("");
  const std::string korean = path("\uC0AC\uC9C4.png");
  const std::string spanish = path("Fot\u00F3 \u00F1.png");
  const std::string longInput = path(deep + "in.png");
  for (const std::string& copy : {korean, spanish, longInput})
    fs::copy_file(testfiles::pathOf(path("in.png")), testfiles::pathOf(copy));
  const std::vector<std::string> results{"Fot\u00F3 \u00F1_hdr.png", "in_hdr.png",
                                         "\uC0AC\uC9C4_hdr.png"};

  fs::create_directory(testfiles::pathOf(path("\uACB0\uACFC")));
  const Outcome r = runTool({"-q", korean, spanish, longInput, "-o", path("\uACB0\uACFC")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries("\uACB0\uACFC"), results);

  const std::string longOutput = path(deep + "\uC0AC\uC9C4_hdr.png");
  EXPECT_EQ(runTool({"-q", spanish, "-o", longOutput}).status, 0);
  EXPECT_EQ(pixelsIn(longOutput).size(), 4u * 3 * 3);

  const std::string longFolder = deep + "\uACB0\uACFC";
  fs::create_directory(testfiles::pathOf(path(longFolder)));
  ToolProcess tool({"-q", korean, spanish, longInput, "-o", path(longFolder)});
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(entries(longFolder), results);
  EXPECT_EQ(read(path(longFolder + "/\uC0AC\uC9C4_hdr.png")),
            read(path("\uACB0\uACFC/\uC0AC\uC9C4_hdr.png")));
}

#ifdef _WIN32
// An OUTPUT another program holds open without sharing is not written: the error names it,
// and the file stays as it was.
TEST_F(Cli, AnOutputHeldWithoutSharingFailsAndStays) {
  const std::string output = write("\uC0AC\uC9C4.png", Bytes(64, 'o'));
  const HANDLE held = CreateFileW(testfiles::pathOf(output).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome r = runTool({path("in.png"), "-o", output});
  CloseHandle(held);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brivane-cli: " + path("in.png") + ": cannot write " + output +
                       ": Permission denied\n");
  EXPECT_EQ(read(output), Bytes(64, 'o'));
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"in.bmp", "in.jpg", "in.png", "\uC0AC\uC9C4.png"}));
}
#endif

TEST_F(Cli, QuietPrintsNothing) {
  const Outcome r = runTool({"-q", path("in.jpg"), "-o", path("out.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, DoubleDashEndsTheOptions) {
  // A file whose name looks like an option. Without "--" the tool would take -r for the start of a
  // turn.
  fs::copy_file(path("in.png"), path("-r"));
  const fs::path previous = fs::current_path();
  // The name has to begin with the dash, and a full path would not, so the test goes into the
  // folder. The current folder belongs to the whole process, so it is set back right after the
  // call, before a check can fail.
  fs::current_path(dir);
  const Outcome r = runTool({"-q", "-o", "out.png", "--", "-r"});
  fs::current_path(previous);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, UsageErrorsSayWhatIsWrongAndProcessNothing) {
  fs::create_directory(dir / "results");
  const std::string in = path("in.png");
  const std::string out = path("results/out.png");
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{}, "no INPUT given"},
      {{in}, "no OUTPUT given (-o)"},
      {{"-o", out}, "no INPUT given"},
      {{"-x", in, "-o", out}, "unknown option '-x'"},
      {{"--frobnicate", in, "-o", out}, "unknown option '--frobnicate'"},
      {{in, "-o"}, "-o needs a value"},
      {{in, "-o", out, "-m"}, "-m needs a value"},
      {{"-m", "hdr", in, "-o", out}, "unknown MODE 'hdr'"},
      {{"-m", "3", in, "-o", out}, "unknown MODE '3'"},
      {{"-p", "1,2,3,4,5", in, "-o", out}, "-p takes at most four values"},
      {{"-p", "1,abc", in, "-o", out}, "-p: \"abc\" is not a number"},
      {{"-p", "1.5x", in, "-o", out}, "-p: \"1.5x\" is not a number"},
      {{"-p", "nan", in, "-o", out}, "-p: \"nan\" is not a number"},
      {{"-p", ",inf", in, "-o", out}, "-p: \"inf\" is not a number"},
      {{"-p", "-Infinity", in, "-o", out}, "-p: \"-Infinity\" is not a number"},
      {{"-p", "1e400", in, "-o", out}, "-p: \"1e400\" is not a number"},
      {{"-p", "1e39", in, "-o", out}, "-p: \"1e39\" is not a number"},  // beyond a float
      {{"-r", "up", in, "-o", out}, "-r takes left or right, not 'up'"},
      {{"--depth", "12", in, "-o", out}, "--depth takes 8 or 16, not '12'"},
      {{"--depth", "16", in, "-o", path("results/out.jpg")},
       "--depth 16 applies to PNG and TIFF output only"},
      {{"--depth=16", "--format=jpeg", in, "-o", path("results/")},
       "--depth 16 applies to PNG and TIFF output only"},
      {{in, path("in.jpg"), "-o", path("in.bmp")},
       "the OUTPUT " + path("in.bmp") + " is a file, not a folder for the results"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brivane-cli: " + c.problem + " (see brivane-cli --help)\n");
  }
  EXPECT_TRUE(entries("results").empty());
  EXPECT_FALSE(fs::exists(dir / "file.png"));
}

TEST_F(Cli, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    const Outcome r = runTool({path("in.png"), option, "-o", path("out.png")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: brivane-cli [OPTION]... INPUT... -o OUTPUT\n", 0), 0u);
    for (const char* named :
         {"  -m, --mode=MODE", "  -p, --params=P1,P2,P3,P4", "  -r, --rotate=TURN",
          "  -o, --output=OUTPUT", "  -q, --quiet", "  -h, --help", "      --version",
          "      --format=FORMAT", "      --quality=N", "      --depth=BITS", "  -n, --no-clobber",
          "  -j, --jobs=N", "      --progress", "  --  ", "Exit status", "(-n)"})
      EXPECT_NE(r.out.find(named), std::string::npos) << named;
    // The defaults and ranges shown are the operator table's own.
    EXPECT_NE(r.out.find("P1 intensity (1), P2 contrast (0.3),"), std::string::npos);
    EXPECT_NE(r.out.find("P3 clipping limit (1.9)"), std::string::npos);
    EXPECT_NE(r.out.find("  --gamma=X              log mapping: gamma, -10 to 10 (1)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  --regions-down=N       eCLAHE: divider height, 2 to 16, whole (2)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("(92)"), std::string::npos);
    // It fits an 80-column terminal, where a full 80th column would wrap on some.
    size_t start = 0;
    for (size_t end = r.out.find('\n'); end != std::string::npos;
         start = end + 1, end = r.out.find('\n', start))
      EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
  }
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  const Outcome version = runTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("brivane-cli (Brivane) ") + productVersion + "\n");
}

// ---- getopt forms, named parameters, formats, streams, jobs and progress ----

// The first line of a text, without its line end.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool startsWith(const std::string& text, const std::string& start) {
  // compare() looks at no more than start.size() characters from the beginning. A text shorter
  // than start compares as different, so no length test is needed.
  return text.compare(0, start.size(), start) == 0;
}

// The first four of the eight signature bytes, enough to tell the formats apart.
const Bytes pngSignature{0x89, 'P', 'N', 'G'};
const Bytes jpegSignature{0xFF, 0xD8, 0xFF};

bool hasSignature(const Bytes& bytes, const Bytes& signature) {
  // Strictly longer, so a file that holds nothing but the signature does not pass. The size is
  // tested first because std::equal would otherwise read past the end of short bytes.
  return bytes.size() > signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

TEST_F(Cli, CommandLinesInEveryGetoptForm) {
  const std::string in = path("in.png");
  write("old.png", Bytes(10, 'o'));
  const std::string usage = " (see brivane-cli --help)";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> written;  // new or changed files
    std::string errLine;               // the first line of standard error
  };
  const std::vector<Case> cases = {
      {{"--mode=reinhard", in, "--output", path("a.png")}, 0, {"a.png"}, ""},
      {{"--mode", "eclahe", "--output=" + path("a.png"), in}, 0, {"a.png"}, ""},
      {{"-qmlog", in, "-o", path("a.png")}, 0, {"a.png"}, ""},
      {{"-qm", "eclahe", in, "-o" + path("a.png")}, 0, {"a.png"}, ""},
      {{in, "-o", path("a.png"), "--quiet", "--rotate=left", "-rright", "--params=2,1"},
       0,
       {"a.png"},
       ""},
      {{"-q", "-o", path("a.png"), "--", in}, 0, {"a.png"}, ""},
      {{"--gamma", "2.2", "--exposure=1", in, "-o", path("a.png")}, 0, {"a.png"}, ""},
      {{"-m", "eclahe", "--regions-across", "3", "--clip-limit=4", in, "-o", path("a.png")},
       0,
       {"a.png"},
       ""},
      {{"-p", "99,-5", in, "-o", path("a.png")},
       0,
       {"a.png"},
       ""},  // -p checks no range, as before
      {{"-j", "4", in, "-o", path("a.png")}, 0, {"a.png"}, ""},
      {{"--jobs=2", "-j1", in, "-o", path("a.png")}, 0, {"a.png"}, ""},
      {{"--gamma=2", "-m", "eclahe", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --gamma belongs to log mapping, not eCLAHE" + usage},
      {{"-m", "reinhard", "--clip-limit", "2", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --clip-limit belongs to eCLAHE, not Reinhard '05" + usage},
      {{"--gamma", "11", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --gamma takes -10 to 10, not 11" + usage},
      {{"-m", "reinhard", "--contrast=0.2", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --contrast takes 0.3 to 1, not 0.2" + usage},
      {{"--gamma", "abc", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --gamma: \"abc\" is not a number" + usage},
      {{"--exposure=nan", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --exposure: \"nan\" is not a number" + usage},
      {{"-m2", "--regions-across", "3.5", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --regions-across takes a whole number from 2 to 16, not 3.5" + usage},
      {{"-j0", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --jobs takes a whole number from 1 to 1024, not '0'" + usage},
      {{"--jobs", "many", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --jobs takes a whole number from 1 to 1024, not 'many'" + usage},
      {{"--quiet=yes", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --quiet takes no value" + usage},
      {{in, "-o", path("a.png"), "--output"},
       64,
       {},
       "brivane-cli: --output needs a value" + usage},
      {{in, "-o", path("a.png"), "-qj"}, 64, {}, "brivane-cli: -j needs a value" + usage},
      {{"-qx", in, "-o", path("a.png")}, 64, {}, "brivane-cli: unknown option '-x'" + usage},
      {{"--quality", "80", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --quality applies to JPEG output only" + usage},
      {{"--quality=0", in, "-o", path("a.jpg")},
       64,
       {},
       "brivane-cli: --quality takes 1 to 100, not '0'" + usage},
      {{"--format", "jpeg", in, "-o", path("a.png")},
       64,
       {},
       "brivane-cli: --format jpeg does not match the OUTPUT " + path("a.png") + usage},
      {{"--format=gif", in, "-o", path("a.gif")},
       64,
       {},
       "brivane-cli: --format takes png, jpeg or tiff, not 'gif'" + usage},
      {{"-", "-", "-o", dir.u8string()},
       64,
       {},
       "brivane-cli: standard input (-) can be read only once" + usage},
      {{in, path("in.bmp"), "-o", "-"},
       64,
       {},
       "brivane-cli: with -o -, only one INPUT can be given" + usage},
      {{"--format=png", in, "-o", path("a.data")}, 0, {"a.data"}, ""},
      {{"-n", in, "-o", path("old.png")},
       3,
       {},
       "brivane-cli: " + in + ": " + path("old.png") + " exists, left alone"},
      {{"--no-clobber", in, "-o", path("a.png")}, 0, {"a.png"}, ""},
      {{in, "-o", path("old.png")}, 0, {"old.png"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(dir / "a.png");
    fs::remove(dir / "a.data");
    write("old.png", Bytes(10, 'o'));
    std::vector<std::string> before = entries();
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(firstLine(r.err), c.errLine);
    for (const std::string& name : c.written) {
      EXPECT_TRUE(hasSignature(read(path(name)), pngSignature)) << name;
      if (std::find(before.begin(), before.end(), name) == before.end()) before.push_back(name);
    }
    std::sort(before.begin(), before.end());
    EXPECT_EQ(entries(), before);
    if (std::find(c.written.begin(), c.written.end(), "old.png") == c.written.end()) {
      EXPECT_EQ(read(path("old.png")), Bytes(10, 'o'));
    }
  }
}

// What OUTPUT says decides what is written: an extension that names no format written is a
// usage error without --format, and a folder to be made is made with its parents.
TEST_F(Cli, OutputRules) {
  fs::copy_file(path("in.jpg"), path("photo.jpg"));
  const std::string usage = " (see brivane-cli --help)\n";
  const auto noFormat = [&](const std::string& name) {
    return "brivane-cli: no format for the OUTPUT " + path(name) +
           ": end its name in .png, .jpg, .jpeg, .tif or .tiff, or give --format" + usage;
  };
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> written;  // below the folder, with the signature's format
    const Bytes& signature;
  } cases[] = {
      {{path("in.png"), "-o", path("x.gif")}, 64, noFormat("x.gif"), {}, pngSignature},
      {{path("in.png"), "-o", path("x.webp")}, 64, noFormat("x.webp"), {}, pngSignature},
      {{path("in.png"), "-o", path("x.xyz")}, 64, noFormat("x.xyz"), {}, pngSignature},
      {{path("in.png"), "-o", path("out")}, 64, noFormat("out"), {}, pngSignature},
      {{"--format=jpeg", path("in.png"), "-o", path("x.gif")}, 0, "", {"x.gif"}, jpegSignature},
      {{"--format=jpeg", path("in.png"), "-o", path("x.tif")},
       64,
       "brivane-cli: --format jpeg does not match the OUTPUT " + path("x.tif") + usage,
       {},
       pngSignature},
      {{path("in.png"), "-o", path("newdir/")}, 0, "", {"newdir/in_hdr.png"}, pngSignature},
      {{"--format", "jpeg", path("in.png"), "-o", path("a/b/c/")},
       0,
       "",
       {"a/b/c/in_hdr.jpg"},
       jpegSignature},
      {{path("in.png"), path("photo.jpg"), "-o", path("deep/er")},
       0,
       "",
       {"deep/er/in_hdr.png", "deep/er/photo_hdr.png"},
       pngSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::vector<std::string> before = entries();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-q");
    const Outcome r = runTool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.written.empty()) {
      EXPECT_EQ(entries(), before);
    }
    for (const std::string& name : c.written)
      EXPECT_TRUE(hasSignature(read(path(name)), c.signature)) << name;
    for (const char* made : {"x.gif", "newdir", "a", "deep"}) testfiles::removeTree(dir / made);
  }
}

// One meaning for each exit status, the worst of a run winning in the order 2, 1, 3, 0, and
// a usage error (a bad memory setting among them) before any work.
TEST_F(Cli, ExitStatuses) {
  fs::copy_file(dataDir + "broken.png", path("broken.png"));
  write("old_hdr.png", Bytes(10, 'o'));
  fs::copy_file(path("in.bmp"), path("old.bmp"));
  const std::string missing = path("missing.png");
  const std::string here = dir.u8string();
  const struct {
    const char* budget;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {nullptr, {path("in.png"), "-o", path("a.png")}, 0},
      {nullptr, {path("broken.png"), "-o", path("a.png")}, 1},
      {nullptr, {missing, "-o", path("a.png")}, 2},
      {nullptr, {"-n", path("old.bmp"), "-o", path("old_hdr.png")}, 3},
      {nullptr, {"-n", path("old.bmp"), path("in.png"), "-o", here}, 3},
      {nullptr, {"-n", path("old.bmp"), path("broken.png"), "-o", here}, 1},
      {nullptr, {"-n", path("old.bmp"), path("broken.png"), missing, "-o", here}, 2},
      {nullptr, {"--frobnicate", path("in.png"), "-o", path("a.png")}, 64},
      {nullptr, {"-n", "--gamma=99", path("old.bmp"), "-o", path("old_hdr.png")}, 64},
      {"abc", {path("in.png"), "-o", path("a.png")}, 64},
      {"1x", {path("in.png"), "-o", path("a.png")}, 64},
      {"-1", {path("in.png"), "-o", path("a.png")}, 64},
      {"0", {path("in.png"), "-o", path("a.png")}, 64},
      {"64", {path("in.png"), "-o", path("a.png")}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.budget ? c.budget : "(unset)") + " " +
                 testing::PrintToString(c.args));
    fs::remove(dir / "a.png");
    fs::remove(dir / "in_hdr.png");
    fs::remove(dir / "broken_hdr.png");
    const MemoryBudget budget(c.budget);
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.budget && c.status == 64) {
      EXPECT_EQ(r.err, std::string("brivane-cli: BRIVANE_MEMORY_MB must be a whole number of "
                                   "mebibytes above 0, not '") +
                           c.budget + "' (see brivane-cli --help)\n");
    }
    if (c.status == 64) {
      EXPECT_FALSE(fs::exists(dir / "a.png"));
    }
    EXPECT_EQ(read(path("old_hdr.png")), Bytes(10, 'o'));
  }
}

// Control characters of a name reach no terminal raw: errors and report lines show them
// escaped, as the window's title does.
TEST_F(Cli, ControlCharactersInNamesAreShownEscaped) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"\033]0;owned\007.png", "\\033]0;owned\\007.png"},
      {"line\nbreak.png", "line\\nbreak.png"},
      {"tab\there\r.png", "tab\\there\\r.png"},
      {"clear\033[2J\x7f.png", "clear\\033[2J\\177.png"},
      {"c1\xc2\x9b"
       "2J.png",
       "c1\\302\\2332J.png"},
      {"plain \u00fc\\name.png", "plain \u00fc\\name.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(shownName(c.name), c.shown);
    const Outcome missing = runTool({path("nowhere/" + c.name), "-o", path("a.png")});
    EXPECT_EQ(missing.err, "brivane-cli: " + path("nowhere/" + c.shown) + ": not found\n");
#ifndef _WIN32  // Windows names take no control characters
    fs::copy_file(path("in.png"), path(c.name), fs::copy_options::overwrite_existing);
    const Outcome written = runTool({path(c.name), "-o", path("a.png")});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out.rfind(path(c.shown) + ": 4x3, log mapping, ", 0), 0u) << written.out;
    fs::remove(testfiles::pathOf(path(c.name)));
#endif
  }
}

#ifndef _WIN32
// An INPUT that cannot be opened says why: with no descriptor left, it is no "not found".
TEST_F(Cli, AnInputThatCannotBeOpenedNamesTheReason) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::vector<int> held;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY))
    held.push_back(fd);
  const std::string input = path("in.png");
  const char* argv[] = {"brivane-cli", input.c_str(), "-o", "/dev/null"};
  const int status = runCli(4, argv, in, out, err);
  for (int fd : held) close(fd);
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(contentOf(err),
            "brivane-cli: " + input + ": cannot open: " + std::strerror(EMFILE) + "\n");
}
#endif

TEST_F(Cli, TheOperatorTableGivesTheDefaultsAndCounts) {
  for (int mode = 0; mode < operatorCount; ++mode) {
    const OperatorInfo& info = operatorTable[mode];
    // Compares addresses, so the function must give the table's own entry and not a copy of it.
    EXPECT_EQ(operatorInfo(mode), &info);
    EXPECT_EQ(operatorParamCount(mode), info.paramCount);
    float values[4] = {};
    ASSERT_TRUE(operatorDefaults(mode, values));
    for (int i = 0; i < info.paramCount; ++i) {
      const OperatorParameter& p = info.params[i];
      EXPECT_EQ(values[i], p.defaultValue) << p.option;
      EXPECT_LE(p.minimum, p.defaultValue) << p.option;
      EXPECT_LE(p.defaultValue, p.maximum) << p.option;
      // The window's tooltip gives the same range: "( -10.0 ~ 10.0 )", "( 2 ~ 16 )", "(0.0 ~)".
      const std::string tooltip = p.tooltip;
      char bound[32];
      // The bound is printed as the tooltip writes it: whole parameters without decimals, such as
      // "2", others with one, such as "-10.0".
      std::snprintf(bound, sizeof bound, p.whole ? "%g" : "%.1f", double(p.minimum));
      EXPECT_NE(tooltip.find(std::string(bound) + " ~"), std::string::npos) << tooltip;
      std::snprintf(bound, sizeof bound, p.whole ? "%g" : "%.1f", double(p.maximum));
      // A parameter without an upper limit has infinity in the table, and its tooltip ends after
      // the "~". The text printed into bound is not used then.
      EXPECT_NE(tooltip.find(std::isinf(p.maximum) ? std::string(" ~")
                                                   : "~ " + std::string(bound) + " )"),
                std::string::npos)
          << tooltip;
    }
  }
  // One past the last index and one before the first must both give null, not a neighbouring
  // address.
  EXPECT_EQ(operatorInfo(operatorCount), nullptr);
  EXPECT_EQ(operatorInfo(-1), nullptr);
}

TEST_F(Cli, JpegOutputByItsNameOrByFormat) {
  fs::create_directory(dir / "results");
  fs::copy_file(path("in.bmp"), path("other.bmp"));
  const struct {
    std::vector<std::string> args;
    std::string written;
    const Bytes& signature;
  } cases[] = {
      {{path("in.png"), "-o", path("a.jpg")}, "a.jpg", jpegSignature},
      {{path("in.png"), "-o", path("a.JPEG"), "--quality", "70"}, "a.JPEG", jpegSignature},
      {{"--format=jpeg", path("in.png"), "-o", path("a.out")}, "a.out", jpegSignature},
      {{"--format", "jpeg", path("in.png"), path("other.bmp"), "-o", path("results")},
       "results/in_hdr.jpg",
       jpegSignature},
      {{"--format", "png", path("in.png"), "-o", path("results")},
       "results/in_hdr.png",
       pngSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasSignature(read(path(c.written)), c.signature));
    PictureGuard picture(load(path(c.written)));
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_EQ(picture.get()->w(), 4);
  }
}

// What the tool makes of a photo: the float operator on the samples decodePicture keeps for a
// high-range file, else the 8-bit operator on its picture; as 16-bit words or as bytes.
struct ExpectedResult {
  std::vector<uint16_t> words;
  Bytes bytes;
};

ExpectedResult expectedResult(const std::string& input, int mode) {
  float params[4];
  operatorDefaults(mode, params);
  const PictureFile file = readPictureFile(input.c_str());
  FloatImagePtr wide;
  PictureGuard picture(
      decodePicture(file.type, file.bytes.get(), file.length, UINT64_MAX, nullptr, &wide));
  ExpectedResult expected;
  if (!picture.get()) return expected;
  PictureGuard narrow(wide ? nullptr : applyOperator(mode, picture.get(), params));
  const FloatImagePtr result =
      wide ? applyOperatorWide(mode, wide.get(), params) : fromPicture(narrow.get());
  if (!result) return expected;
  for (size_t i = 0; i < result->sampleCount(); ++i)
    expected.words.push_back(wordOfSample(result->pixels[i]));
  PictureGuard bytes(toPicture(result.get()));
  expected.bytes = bytesOf(bytes.get());
  return expected;
}

// --depth 16 and TIFF output, from an 8-bit PNG and from a 16-bit one (libpng's): PNG and
// TIFF files of 16 bits hold the result's words, 8-bit ones its bytes, which for an 8-bit
// INPUT are the bytes the PNG route has always written.
TEST_F(Cli, SixteenBitAndTiffOutputsHoldTheResult) {
  ASSERT_TRUE(testfiles::writePng16Fixture(path("wide.png"), 23, 17, 3));
  fs::create_directory(dir / "results");
  enum Kind { png8, png16, tiff8, tiff16 };
  const std::string in = path("in.png"), wide = path("wide.png");
  const struct {
    std::vector<std::string> args;
    std::string written;
    Kind kind;
    const std::string& input;
  } cases[] = {
      {{"--depth", "16", in, "-o", path("a.png")}, "a.png", png16, in},
      {{"--depth=16", in, "-o", path("a.tif")}, "a.tif", tiff16, in},
      {{"--format", "tiff", in, "-o", path("a.out")}, "a.out", tiff8, in},
      {{in, "-o", path("a.TIFF")}, "a.TIFF", tiff8, in},
      {{"--depth", "8", in, "-o", path("b.tif")}, "b.tif", tiff8, in},
      {{"--format=tiff", "--depth", "16", in, "-o", path("results/")},
       "results/in_hdr.tif",
       tiff16,
       in},
      {{"--depth", "16", wide, "-o", path("w.tif")}, "w.tif", tiff16, wide},
      {{"--depth", "16", wide, "-o", path("w.png")}, "w.png", png16, wide},
      {{wide, "-o", path("w8.png")}, "w8.png", png8, wide},
      {{wide, "-o", path("w8.tif")}, "w8.tif", tiff8, wide},
      {{"--depth", "16", wide, "-o", "-"}, "", png16, wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const ExpectedResult expected = expectedResult(c.input, 0);
    ASSERT_FALSE(expected.bytes.empty());
    std::string file = path(c.written);
    if (c.written.empty()) file = write("stream.png", Bytes(r.out.begin(), r.out.end()));
    if (c.kind == png8) {
      EXPECT_EQ(pixelsIn(file), expected.bytes);
    } else if (c.kind == png16) {
      const testfiles::PngRead back = testfiles::readPng16(file);
      ASSERT_TRUE(back.read);
      EXPECT_EQ(back.samples, expected.words);
    } else {
      const testfiles::TiffRead back = testfiles::readTiff(file);
      ASSERT_TRUE(back.read);
      EXPECT_EQ(back.bits, c.kind == tiff16 ? 16 : 8);
      EXPECT_EQ(back.samples, c.kind == tiff16 ? expected.words
                                               : std::vector<uint16_t>(expected.bytes.begin(),
                                                                       expected.bytes.end()));
    }
  }
}

// libjpeg writes nothing wider or taller than 65500 pixels: such an output is refused from the
// INPUT's header, as turned, before any work on its pixels (whose data here would not even
// decode). The largest JPEG it does write is written.
TEST_F(Cli, AJpegOutputPastWhatJpegAllowsIsRefusedBeforeTheWork) {
  write("wide.png", testfiles::pngOf(70000, 2, PNG_COLOR_TYPE_RGB, {}, Bytes(40, 'j')));
  write("tall.png", testfiles::pngOf(2, 65501, PNG_COLOR_TYPE_RGB, {}, Bytes(40, 'j')));
  const struct {
    std::vector<std::string> args;  // INPUT -o OUTPUT last
    std::string problem;
  } cases[] = {
      {{path("wide.png"), "-o", path("out.jpg")}, "wider than JPEG allows: 70000 px; use PNG"},
      {{path("tall.png"), "-o", path("out.jpg")}, "taller than JPEG allows: 65501 px; use PNG"},
      {{"-r", "left", path("wide.png"), "-o", path("out.jpg")},
       "taller than JPEG allows: 70000 px; use PNG"},
      {{"-r", "left", "-r", "right", path("wide.png"), "-o", path("out.jpeg")},
       "wider than JPEG allows: 70000 px; use PNG"},
      {{path("wide.png"), "-o", path("out.png")}, "broken picture data"},  // PNG takes it
  };
  // Into a folder, where --format asks for JPEG.
  fs::create_directory(dir / "results");
  const Outcome folder = runTool({"--format", "jpeg", path("tall.png"), "-o", path("results")});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "brivane-cli: " + path("tall.png") + ": cannot write " + path("results") +
                            preferredSeparator +
                            "tall_hdr.jpg: taller than JPEG allows: 65501 px; use PNG\n");
  EXPECT_TRUE(fs::is_empty(dir / "results"));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    const std::string& input = c.args[c.args.size() - 3];
    const std::string& output = c.args.back();
    EXPECT_EQ(r.status, 2);
    const bool jpeg = c.problem.find("JPEG") != std::string::npos;
    EXPECT_EQ(r.err, "brivane-cli: " + input + ": " +
                         (jpeg ? "cannot write " + output + ": " : "") + c.problem + "\n");
    EXPECT_FALSE(fs::exists(testfiles::pathOf(output)));
  }
  PictureGuard widest(patternPicture(65500, 1));
  ASSERT_TRUE(writePng(widest.get(), path("widest.png").c_str(), nullptr));
  const Outcome r = runTool({"-q", path("widest.png"), "-o", path("widest.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  PictureGuard written(load(path("widest.jpg")));
  ASSERT_NE(written.get(), nullptr);
  EXPECT_EQ(written.get()->w(), 65500);
}

TEST_F(Cli, StandardInputAndOutput) {
  const Bytes png = read(path("in.png"));
  const Outcome piped = runTool({"-", "-o", "-"}, std::string(png.begin(), png.end()));
  EXPECT_EQ(piped.status, 0) << piped.err;
  ASSERT_TRUE(hasSignature(Bytes(piped.out.begin(), piped.out.end()), pngSignature));
  write("piped.png", Bytes(piped.out.begin(), piped.out.end()));
  float defaults[4] = {1.0f, 0.0f, 0, 0};
  EXPECT_EQ(pixelsIn(path("piped.png")), expected(path("in.png"), 0, defaults));
  EXPECT_TRUE(startsWith(piped.err, "-: 4x3, log mapping, "))
      << piped.err;  // the report moved to stderr
  EXPECT_TRUE(isTimeAndOutput(piped.err.substr(std::string("-: 4x3, log mapping, ").size()), "-"))
      << piped.err;

  const Outcome quiet = runTool({"-q", "--format=jpeg", path("in.bmp"), "-o", "-"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(hasSignature(Bytes(quiet.out.begin(), quiet.out.end()), jpegSignature));

  fs::create_directory(dir / "results");
  EXPECT_EQ(runTool({"-q", "-", path("in.bmp"), "-o", path("results")},
                    std::string(png.begin(), png.end()))
                .status,
            0);
  EXPECT_EQ(entries("results"), (std::vector<std::string>{"in_hdr.png", "stdin_hdr.png"}));

  const struct {
    std::string input;
    std::string problem;
  } bad[] = {
      {"", "not a PNG, JPEG, BMP, TIFF, camera raw or Radiance picture"},
      {std::string(100, 'n'), "not a PNG, JPEG, BMP, TIFF, camera raw or Radiance picture"},
      {std::string(png.begin(), png.begin() + 40), "broken picture data"},
  };
  for (const auto& c : bad) {
    const Outcome r = runTool({"-", "-o", path("out.png")}, c.input);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brivane-cli: -: " + c.problem + "\n");
  }
  const MemoryBudget budget("1");
  const Outcome large = runTool({"-", "-o", path("out.png")}, std::string(3 << 20, 'x'));
  EXPECT_EQ(large.status, 2);
  EXPECT_EQ(large.err, "brivane-cli: -: file too large (3 MB)\n");
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// A batch at four jobs at once writes every file once, with the bytes one job at a time writes.
TEST_F(Cli, ParallelJobsWriteWhatOneJobWrites) {
  ASSERT_TRUE(writePatternPng("big.png", 640, 480));
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    const std::string name = path("p" + std::to_string(i) + ".png");
    fs::copy_file(path(i % 2 ? "big.png" : "in.jpg"), name);
    inputs.push_back(name);
  }
  std::vector<std::vector<Bytes>> results;
  for (const char* jobs : {"1", "4", "12"}) {
    SCOPED_TRACE(jobs);
    testfiles::removeTree(dir / "out");
    fs::create_directory(dir / "out");
    std::vector<std::string> args{"-m", "reinhard", "-j", jobs};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", path("out")});
    const Outcome r = runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 12);
    for (const std::string& input : inputs)
      EXPECT_NE(r.out.find(input + ": "), std::string::npos) << input;
    const std::vector<std::string> names = entries("out");
    ASSERT_EQ(names.size(), 12u);
    results.emplace_back();
    for (const std::string& name : names) results.back().push_back(read(path("out/" + name)));
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

TEST_F(Cli, TheProgressLineIsDrawnAndErasedOnlyWhenAsked) {
  const Outcome shown = runTool({"--progress", path("in.jpg"), "-o", path("out.png")});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.err.find("\rdecoding " + path("in.jpg")), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("\rwriting " + path("in.jpg")), std::string::npos) << shown.err;
  // What is left on the line at the end is blank: the last redraw erased it.
  const std::string last = shown.err.substr(shown.err.rfind('\r', shown.err.size() - 2) + 1);
  EXPECT_EQ(last.find_first_not_of(" \r"), std::string::npos) << testing::PrintToString(last);
  EXPECT_EQ(shown.err.back(), '\r');

  fs::create_directory(dir / "out");
  fs::copy_file(path("in.jpg"), path("photo.jpg"));
  const Outcome batch =
      runTool({"--progress", "-j", "2", path("in.png"), path("photo.jpg"), "-o", path("out")});
  // Several INPUTs get a count of finished pictures in place of the plain step, and the line is
  // drawn before the first one is done.
  EXPECT_NE(batch.err.find("\r0 of 2 done, "), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("1 of 2 done"), std::string::npos) << batch.err;
  // Two ways to get no progress line: not asking for it while standard error is no terminal, and
  // asking for it together with -q, which wins.
  for (const auto& quiet : {std::vector<std::string>{}, {"-q", "--progress"}}) {
    std::vector<std::string> args = quiet;
    args.insert(args.end(), {path("in.jpg"), "-o", path("out.png")});
    EXPECT_EQ(runTool(args).err, "");  // stderr is a file here, not a terminal
  }
}

// The row a terminal shows for what was written to it: "\r" goes back to the first column,
// each letter takes one column, or two for a Hangul syllable where wideHangul says so.
std::string shownRow(const std::string& written, bool wideHangul) {
  std::vector<std::string> cells;
  size_t column = 0;
  for (size_t i = 0; i < written.size();) {
    size_t length = 1;
    while (i + length < written.size() &&
           (static_cast<unsigned char>(written[i + length]) & 0xC0) == 0x80)
      ++length;
    const std::string letter = written.substr(i, length);
    i += length;
    if (letter == "\r") {
      column = 0;
      continue;
    }
    const bool wide = wideHangul && length == 3 && letter >= "\uAC00" && letter <= "\uD7A3";
    const size_t width = wide ? 2 : 1;
    if (cells.size() < column + width) cells.resize(column + width, " ");
    cells[column] = letter;
    if (wide) cells[column + 1] = "";
    column += width;
  }
  std::string row;
  for (const std::string& cell : cells) row += cell;
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

// Everything written to the file so far, which stays open for more.
std::string writtenTo(std::FILE* file) {
  std::fflush(file);
  const long end = std::ftell(file);
  std::string text(size_t(end), '\0');
  std::rewind(file);
  text.resize(std::fread(&text[0], 1, text.size(), file));
  std::fseek(file, 0, SEEK_END);
  return text;
}

// A shorter line after a longer one, with names whose letters take fewer columns than bytes
// or two columns each: each redraw shows the new line alone, and the end leaves the row blank.
TEST(Progress, ARedrawLeavesNothingOfTheLineBefore) {
  const std::vector<std::pair<std::string, std::string>> steps{
      {"reading", "abcdefghijklmnop.png"},
      {"writing", "\uC0AC\uC9C4\uC0AC\uC9C4.png"},
      {"decoding", "Gr\u00F6\u00DFe.png"},
      {"reading", "x.png"},
      {"writing", "\uACB0\uACFC.png"}};
  for (bool wideHangul : {false, true}) {
    std::FILE* err = std::tmpfile();
    {
      Console console(err, true, 1, 1);
      for (const auto& step : steps) {
        console.step(0, step.first, step.second);
        EXPECT_EQ(shownRow(writtenTo(err), wideHangul), step.first + " " + step.second)
            << "wide Hangul: " << wideHangul;
      }
    }
    EXPECT_EQ(shownRow(writtenTo(err), wideHangul), "") << "wide Hangul: " << wideHangul;
    std::fclose(err);
  }
}

// The manual page's named parameters: every range and default of the operator table, as
// the page's source writes them (a minus as "\-").
TEST_F(Cli, TheManualPageListsTheTablesRanges) {
  const Bytes source = read(std::string(BRIVANE_TEST_DATA) + "/../../packaging/brivane-cli.1.in");
  const std::string page(source.begin(), source.end());
  const auto troff = [](std::string text) {
    // Each search starts two characters on, past the inserted backslash and the dash itself. One
    // character on would find the same dash again and never end. "regions-down" becomes
    // "regions\-down".
    for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2))
      text.insert(at, "\\");
    return text;
  };
  const auto number = [](float value) {
    char text[32];
    // Six significant digits hide the rounding of a float: 0.3 stored as a float is about
    // 0.30000001 and is printed as 0.3.
    std::snprintf(text, sizeof text, "%g", double(value));
    return std::string(text);
  };
  for (const OperatorInfo& info : operatorTable) {
    for (int i = 0; i < info.paramCount; ++i) {
      const OperatorParameter& p = info.params[i];
      SCOPED_TRACE(p.option);
      const std::string head = ".BI \\-\\-" + troff(p.option) + "= " + (p.whole ? "N" : "X") + "\n";
      const size_t at = page.find(head);
      // Without the heading, at would be no position and the next line would cut at a meaningless
      // place.
      ASSERT_NE(at, std::string::npos);
      // The line right after the heading holds the title, the parameter's number, its label and
      // its range, and nothing beyond that line is searched.
      const std::string line =
          page.substr(at + head.size(), page.find('\n', at + head.size()) - at - head.size());
      EXPECT_TRUE(startsWith(
          line, std::string(info.title) + ", P" + std::to_string(i + 1) + ", " + p.label))
          << line;
      const std::string bounds = std::isinf(p.maximum)
                                     ? number(p.minimum) + " or more"
                                     : std::string(p.whole ? "a whole number from " : "from ") +
                                           number(p.minimum) + " to " + number(p.maximum);
      // The escaping runs over the finished text, since a range can contain a minus: for gamma it
      // gives "from \-10 to 10 (default 1)".
      const std::string range = troff(bounds + " (default " + number(p.defaultValue) + ")");
      EXPECT_NE(line.find(range), std::string::npos) << line << "\nmisses " << range;
    }
  }
}

#ifndef _WIN32
// ---- the real tool with pipes, terminals and the picture tools ----

bool installed(const char* program) {
  // The shell's own lookup is used, and it exits with 0 when it finds the program. Tests that need
  // an outside program skip when it is missing instead of failing.
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// The shell command's standard output and exit status.
Outcome shell(const std::string& command) {
  Outcome result;
  std::FILE* pipe = popen(command.c_str(), "r");
  // The status is still -1 here, which no command can exit with, so a check for 0 fails.
  if (!pipe) return result;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  // Comes after reading to the end, as a command blocked on a full pipe would not finish. The
  // value is a wait status, from which the exit code must be taken out.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // Inside single quotes the shell takes each character as it is, except the single quote itself.
  // That one closes the quotes, adds an escaped quote and opens them again: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const std::string tool = quoted(BRIVANE_CLI);

// The peak resident memory in KiB of the command (the tool and its arguments) and its exit
// status, as GNU time reads them from the system's accounting of that process alone: a child
// of this test would count the test's own memory, which it shares until it starts the tool.
std::pair<long, int> peakMemoryOf(const std::string& command, const std::string& folder) {
  const std::string report = folder + "/peak.txt";
  const Outcome run = shell("/usr/bin/time -q -f %M -o " + quoted(report) + " " + command);
  std::ifstream text(report);
  long kilobytes = -1;
  text >> kilobytes;
  return {kilobytes, run.status};
}

// The memory budget holds for the whole run, whatever -j asks: a job reads its file only once
// its memory is held, and standard input is gathered in steps against the budget. Measured
// as the real tool's peak memory, with a margin for the program itself.
TEST_F(Cli, TheMemoryBudgetHoldsAtAnyJobCountAndForStandardInput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory is no measure of the tool's";
#endif
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "no GNU time";
  constexpr long budgetMb = 200;
  // The program itself, the writer's buffers and the allocator's slack beside the pictures.
  constexpr long marginMb = 60;
  {
    // 12 MP of noise (36 MB files), each needing more than half the budget: one at a time.
    PictureGuard photo(newPicture(4000, 3000, 3));
    unsigned char* p = mutablePixelsOf(photo.get());
    uint32_t state = 1;
    for (size_t i = 0; i < pixelBytesOf(photo.get()); ++i) {
      state = state * 1664525u + 1013904223u;
      p[i] = static_cast<unsigned char>(state >> 24);
    }
    ASSERT_TRUE(writePng(photo.get(), path("photo.png").c_str(), nullptr));
  }
  std::string inputs;
  for (int i = 0; i < 8; ++i) {
    const std::string name = path("n" + std::to_string(i) + ".png");
    fs::copy_file(path("photo.png"), name);
    inputs += " " + quoted(name);
  }
  // A PNG's first kilobyte, then 190 MB that are no picture data: read whole before it shows,
  // then written as far as it decodes.
  Bytes stream = read(path("photo.png"));
  stream.resize(1024);
  stream.resize(190u << 20, 'x');
  write("stream.png", stream);
  const MemoryBudget budget(std::to_string(budgetMb).c_str());
  const struct {
    std::string command;
    int status;
  } cases[] = {
      {tool + " -q -j 8" + inputs + " -o " + quoted(path("out")), 0},
      {tool + " -q - -o " + quoted(path("s.png")) + " < " + quoted(path("stream.png")), 1},
  };
  fs::create_directory(dir / "out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto peak = peakMemoryOf(c.command, dir.u8string());
    RecordProperty("peak_mb", std::to_string(peak.first / 1024));
    EXPECT_EQ(peak.second, c.status);
    EXPECT_GT(peak.first, 0);
    EXPECT_LE(peak.first / 1024, budgetMb + marginMb);
  }
  EXPECT_EQ(entries("out").size(), 8u);
}

// -o - leaves nothing behind, whatever ends the tool: its picture goes straight into the pipe,
// so there is no file of it for a signal to leave.
TEST_F(Cli, StandardOutputLeavesNoFileAfterAnySignal) {
  ASSERT_TRUE(writePatternPng("big.png", 2400, 1600));
  fs::create_directory(dir / "tmp");
  const std::string run =
      "TMPDIR=" + quoted(path("tmp")) + " " + tool + " -q " + quoted(path("big.png")) + " -o -";
  const std::string commands[] = {
      run + " | head -c 100 > /dev/null",
      "bash -c " + quoted(run + " > >(sleep 3; cat > /dev/null) & sleep 1; kill -TERM $!; wait $!"),
      "bash -c " + quoted(run + " > >(sleep 3; cat > /dev/null) & sleep 1; kill -INT $!; wait $!"),
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    shell(command);
    EXPECT_EQ(entries("tmp"), std::vector<std::string>{});
  }
  // Into a regular file the picture still arrives whole.
  ASSERT_EQ(shell(run + " > " + quoted(path("out.png"))).status, 0);
  PictureGuard written(load(path("out.png")));
  ASSERT_NE(written.get(), nullptr);
  EXPECT_EQ(written.get()->w(), 2400);
  EXPECT_EQ(entries("tmp"), std::vector<std::string>{});
}

// The command lines of README.md's sh blocks.
std::vector<std::string> readmeCommands() {
  std::ifstream readme(std::string(BRIVANE_TEST_DATA) + "/../../README.md");
  std::vector<std::string> commands;
  bool inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock && line == "```sh";
      continue;
    }
    if (inBlock && !line.empty() && line[0] != '#') commands.push_back(line);
  }
  return commands;
}

// Every example of the README runs as copied, in a folder with one matching photo and with
// several, the tool found on the PATH as an installed one would be.
TEST_F(Cli, TheReadmeExamplesRunAsCopied) {
  if (!installed("convert")) GTEST_SKIP() << "no ImageMagick";
  const std::vector<std::string> commands = readmeCommands();
  ASSERT_GE(commands.size(), 2u);
  fs::create_directory(dir / "bin");
  fs::create_symlink(BRIVANE_CLI, dir / "bin" / "brivane-cli");
  for (int photos : {1, 3}) {
    SCOPED_TRACE(photos);
    testfiles::removeTree(dir / "run");
    fs::create_directory(dir / "run");
    for (int i = 0; i < photos; ++i)
      fs::copy_file(path("in.jpg"),
                    path("run/" + std::string(i ? "photo" + std::to_string(i) : "photo") + ".jpg"));
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const Outcome r =
          shell("cd " + quoted(path("run")) + " && export PATH=" + quoted(path("bin")) +
                ":\"$PATH\" && { " + command + "; } > /dev/null 2>&1; echo $?");
      EXPECT_EQ(r.out, "0\n");
    }
    EXPECT_TRUE(fs::is_directory(dir / "run" / "out"));
    EXPECT_EQ(entries("run/out").size(), size_t(photos));
    EXPECT_TRUE(fs::exists(dir / "run" / "small.png"));
  }
}

TEST_F(Cli, APipeThroughTheToolIntoImageMagick) {
  if (!installed("identify")) GTEST_SKIP() << "no ImageMagick";
  // The status of a pipeline is that of its last command, so the check below speaks for identify.
  // Whether the tool did its part is seen from the format and size that identify prints.
  const Outcome r = shell("cat " + quoted(path("in.jpg")) + " | " + tool + " - -o - 2> " +
                          quoted(path("err")) + " | identify -format '%m %wx%h' -");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "PNG 40x30");
  const Bytes err = read(path("err"));
  EXPECT_TRUE(startsWith(std::string(err.begin(), err.end()), "-: 40x30, log mapping, "));
  const Outcome jpeg = shell(tool + " -q --format jpeg - -o - < " + quoted(path("in.png")) +
                             " | identify -format '%m %wx%h' -");
  EXPECT_EQ(jpeg.out, "JPEG 4x3");
}

TEST_F(Cli, JpegQualityAsIdentifyReadsIt) {
  if (!installed("identify")) GTEST_SKIP() << "no ImageMagick";
  // The first row gives no quality and so checks the default, the same 92 that the help text
  // shows; the second checks that a given value reaches the encoder.
  for (const auto& c :
       {std::pair<std::vector<std::string>, std::string>{{}, "92"}, {{"--quality", "55"}, "55"}}) {
    std::vector<std::string> args = c.first;
    args.insert(args.end(), {"-q", path("in.jpg"), "-o", path("q.jpg")});
    ASSERT_EQ(runTool(args).status, 0);
    EXPECT_EQ(shell("identify -format %Q " + quoted(path("q.jpg"))).out, c.second);
  }
}

// Under a terminal made by script(1): -o - is refused there, and the progress line shows
// and is gone before the report line.
TEST_F(Cli, OnATerminal) {
  if (!installed("script")) GTEST_SKIP() << "no script(1)";
  const auto onTerminal = [](const std::string& command) {
    return shell("script -q -e -c " + quoted(command) + " /dev/null");
  };
  const Outcome refused = onTerminal(tool + " " + quoted(path("in.png")) + " -o -");
  EXPECT_EQ(refused.status, 64);
  EXPECT_NE(refused.out.find(
                "brivane-cli: standard output is a terminal, not a place for a picture (-o -)"),
            std::string::npos)
      << refused.out;

  const Outcome shown =
      onTerminal(tool + " " + quoted(path("in.jpg")) + " -o " + quoted(path("out.png")));
  EXPECT_EQ(shown.status, 0);
  const size_t progress = shown.out.find("\rdecoding " + path("in.jpg"));
  const size_t report = shown.out.find(path("in.jpg") + ": 40x30, log mapping, ");
  ASSERT_NE(progress, std::string::npos) << shown.out;
  ASSERT_NE(report, std::string::npos) << shown.out;
  EXPECT_LT(progress, report);
  const std::string before = shown.out.substr(0, report);
  ASSERT_EQ(before.back(), '\r');  // erased: blanks, then back to the start of the line
  EXPECT_EQ(before.substr(before.rfind('\r', before.size() - 2) + 1).find_first_not_of(" \r"),
            std::string::npos);

  const Outcome quiet =
      onTerminal(tool + " -q " + quoted(path("in.jpg")) + " -o " + quoted(path("out.png")));
  EXPECT_EQ(quiet.out, "");
  // Standard error into a file: no progress text there, even with the terminal on stdout.
  const Outcome toFile = onTerminal(tool + " " + quoted(path("in.jpg")) + " -o " +
                                    quoted(path("out.png")) + " 2> " + quoted(path("err.txt")));
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(read(path("err.txt")), Bytes{});
}

TEST_F(Cli, TheManualPageRendersWithExamples) {
  if (!installed("man")) GTEST_SKIP() << "no man";
  const Outcome r =
      shell("LC_ALL=C MANWIDTH=80 man -l " +
            quoted(std::string(BRIVANE_TEST_DATA) + "/../../packaging/brivane-cli.1.in") + " 2>&1");
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"EXAMPLES", "EXIT STATUS", "--no-clobber", "--jobs", "--format",
                           "--quality", "| convert -", "--regions-across 8"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

// A 16 × 8 JPEG whose quarters are red, green (top), blue and yellow (bottom), with each
// EXIF orientation: the result stands as the camera meant, its top-left quarter that one.
TEST_F(Cli, EachExifOrientationStandsUpright) {
  // exiftool writes the orientation tag and convert makes the JPEG, so both are needed.
  if (!installed("exiftool") || !installed("convert")) GTEST_SKIP() << "no exiftool or ImageMagick";
  {
    PictureGuard quarters(newPicture(16, 8, 3));
    unsigned char* p = mutablePixelsOf(quarters.get());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        // The lower half counts 2 and the right half 1: the pixel at x = 10, y = 5 gives 3,
        // yellow. names below uses the same order.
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
  // Orientations 5 to 8 swap the sides, so the 16 × 8 picture must come out 8 wide. The corner
  // colour tells apart those that share a width.
  const struct {
    int orientation;
    const char* topLeft;
    int width;
  } cases[] = {{1, "red", 16}, {2, "green", 16}, {3, "yellow", 16}, {4, "blue", 16},
               {5, "red", 8},  {6, "blue", 8},   {7, "yellow", 8},  {8, "green", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    // Each round starts from the untagged JPEG, so no orientation builds on the one before.
    fs::copy_file(path("quarters.jpg"), path("turned.jpg"), fs::copy_options::overwrite_existing);
    ASSERT_EQ(shell("exiftool -q -n -Orientation=" + std::to_string(c.orientation) +
                    " -overwrite_original " + quoted(path("turned.jpg")))
                  .status,
              0);
    ASSERT_EQ(runTool({"-q", path("turned.jpg"), "-o", path("out.png")}).status, 0);
    PictureGuard result(load(path("out.png")));
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(result.get()->w(), c.width);
    // One full row and one more pixel, at three bytes each. A pixel just inside the corner is
    // taken, and it lies within the corner's quarter for either width.
    const unsigned char* corner = pixelsOf(result.get()) + (result.get()->w() + 1) * 3;  // (1, 1)
    const int r = corner[0], g = corner[1], b = corner[2];
    // JPEG and the operator both change the values, so the colour is judged by proportion. Blue is
    // the strongest channel in blue alone; red and green need twice the other; what is left, with
    // red and green close together as in (230, 230, 20), is yellow.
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
