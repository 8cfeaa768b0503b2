// Tests of brivane-cli end to end, in process: each operator on PNG, JPEG and BMP input,
// parameters and turns, folder output, per-file errors, usage errors and exit statuses.
#include "tools/cli/cli.h"

#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "tonemap/operators.h"
#include "tests/codecs_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;
using testfiles::dataDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string contentOf(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[1024];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

Outcome runTool(std::vector<std::string> args) {
  args.insert(args.begin(), "brivane-cli");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome result;
  result.status = runCli(int(argv.size()), argv.data(), out, err);
  result.out = contentOf(out);
  result.err = contentOf(err);
  return result;
}

Bytes bytesOf(const Fl_RGB_Image* picture) {
  return Bytes(pixelsOf(picture), pixelsOf(picture) + pixelBytesOf(picture));
}

Fl_RGB_Image* load(const std::string& path) {
  unsigned char* buffer = nullptr;
  size_t length = 0;
  const int type = sniffImageFile(path.c_str(), buffer, length);
  Fl_RGB_Image* picture = type == pictureUnknown ? nullptr : decodePicture(type, buffer, length);
  delete[] buffer;
  return picture;
}

// A 4 × 3 picture with a distinct colour in every pixel, so turns and mix-ups show.
Fl_RGB_Image* patterned() {
  Fl_RGB_Image* picture = newPicture(4, 3, 3);
  unsigned char* p = mutablePixelsOf(picture);
  for (unsigned i = 0; i < 4 * 3 * 3; ++i) p[i] = static_cast<unsigned char>(20 + i * 19 % 211);
  return picture;
}

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A bottom-up 24-bit bitmap of the picture.
Bytes bmpOf(const Fl_RGB_Image* picture) {
  const int w = picture->w();
  const int h = picture->h();
  const int stride = (w * 3 + 3) / 4 * 4;
  Bytes out{'B', 'M'};
  put32(out, uint32_t(54 + stride * h));
  put32(out, 0);
  put32(out, 54);
  for (uint32_t v : {40u, uint32_t(w), uint32_t(h), 1u | 24u << 16, 0u, 0u, 0u, 0u, 0u, 0u}) put32(out, v);
  for (int y = h - 1; y >= 0; --y) {
    const unsigned char* row = pixelsOf(picture) + size_t(y) * w * 3;
    for (int x = 0; x < w; ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    out.resize(out.size() + size_t(stride - w * 3), 0);
  }
  return out;
}

// "<seconds with two decimals> s -> <output>\n", the end of a picture's line.
bool isTimeAndOutput(const std::string& text, const std::string& output) {
  const std::string tail = " s -> " + output + "\n";
  if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string seconds = text.substr(0, text.size() - tail.size());
  const size_t dot = seconds.find('.');
  if (dot == 0 || dot == std::string::npos || seconds.size() != dot + 3) return false;
  return std::all_of(seconds.begin(), seconds.end(), [](char c) { return c == '.' || std::isdigit(c); });
}

class Cli : public testfiles::TempFolder {
protected:
  void SetUp() override {
    TempFolder::SetUp();
    PictureGuard picture(patterned());
    ASSERT_TRUE(writePng(picture.get(), path("in.png").c_str(), nullptr));
    write("in.bmp", bmpOf(picture.get()));
    fs::copy_file(dataDir + "photo.jpg", path("in.jpg"));
  }

  // What the operator gives for the input's picture, turned first, with these parameters.
  static Bytes expected(const std::string& input, int mode, const float params[4],
                        const std::vector<bool>& clockwise = {}) {
    Fl_RGB_Image* picture = load(input);
    for (bool right : clockwise) {
      Fl_RGB_Image* next = right ? rotateClockwise(picture) : rotateCounterClockwise(picture);
      releaseImage(picture);
      picture = next;
    }
    PictureGuard source(picture);
    PictureGuard result(applyOperator(mode, source.get(), params));
    return result.get() ? bytesOf(result.get()) : Bytes{};
  }

  static Bytes pixelsIn(const std::string& file) {
    PictureGuard picture(load(file));
    return picture.get() ? bytesOf(picture.get()) : Bytes{};
  }

};

TEST_F(Cli, EachOperatorOnPngJpegAndBmp) {
  const struct {
    const char* mode;
    int index;
    const char* title;
  } modes[] = {{"log", 0, "log mapping"}, {"reinhard", 1, "Reinhard '05"}, {"eclahe", 2, "eCLAHE"}};
  for (const char* input : {"in.png", "in.jpg", "in.bmp"}) {
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(input) + " " + m.mode);
      const std::string output = path(std::string("out-") + m.mode + ".png");
      const Outcome r = runTool({"-m", m.mode, path(input), "-o", output});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      const bool jpeg = std::string(input) == "in.jpg";
      const std::string line = path(input) + ": " + (jpeg ? "40x30" : "4x3") + ", " + m.title + ", ";
      ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      EXPECT_TRUE(isTimeAndOutput(r.out.substr(line.size()), output)) << r.out;
      float defaults[4] = {};
      operatorDefaults(m.index, defaults);
      EXPECT_EQ(pixelsIn(output), expected(path(input), m.index, defaults));
    }
  }
}

TEST_F(Cli, ModeNumbersAndParametersAsTheWindowTakesThem) {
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
      {{"-m", "eclahe", "-p", "3,2,4"}, 2, {3.9f, 2.2f, 4.0f, 0}},  // P1, P2 are cut to whole numbers
      {{"-m", "log", "-p", "1e0,0,7,7"}, 0, {1.0f, 0.0f, 7, 7}},      // unused values are ignored
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    SCOPED_TRACE(testing::PrintToString(args));
    args.insert(args.end(), {path("in.png"), "-o", path("out.png")});
    ASSERT_EQ(runTool(args).status, 0);
    EXPECT_EQ(pixelsIn(path("out.png")), expected(path("in.png"), c.mode, c.params));
  }
}

TEST_F(Cli, TurnsApplyInOrderBeforeProcessing) {
  const float defaults[4] = {1.0f, 0.0f, 0, 0};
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
  fs::copy_file(path("in.jpg"), path("photo.jpg"));
  const Outcome several = runTool({path("in.png"), path("photo.jpg"), "-o", path("results")});
  EXPECT_EQ(several.status, 0);
  EXPECT_EQ(std::count(several.out.begin(), several.out.end(), '\n'), 2);
  fs::copy_file(path("in.bmp"), path("archive.tar.bmp"));
  EXPECT_EQ(runTool({"-q", path("archive.tar.bmp"), "-o", path("results/")}).status, 0);
  EXPECT_EQ(entries("results"), (std::vector<std::string>{"archive.tar_hdr.png", "in_hdr.png", "photo_hdr.png"}));
}

// The first in.png and the JPEG both make in_hdr.png: the second would silently replace
// the first result, so it is refused.
TEST_F(Cli, ASecondInputWithTheSameStemIsRefused) {
  fs::create_directory(dir / "results");
  const Outcome r = runTool({"-q", path("in.png"), path("in.jpg"), "-o", path("results")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brivane-cli: " + path("in.jpg") + ": would replace " + path("results/in_hdr.png") +
                       ", written for an earlier INPUT\n");
  PictureGuard kept(load(path("results/in_hdr.png")));
  ASSERT_NE(kept.get(), nullptr);
  EXPECT_EQ(kept.get()->w(), 4);
}

TEST_F(Cli, FailedFilesAreNamedAndTheOthersStillProcessed) {
  fs::copy_file(dataDir + "broken.png", path("broken.png"));
  write("notes.txt", Bytes(100, 'n'));
  write("tiny.png", Bytes{0x89, 'P', 'N', 'G'});
  fs::create_directory(dir / "results");
  const Outcome r = runTool({path("missing.png"), path("notes.txt"), path("tiny.png"), path("broken.png"),
                     path("in.png"), "-o", path("results")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brivane-cli: " + path("missing.png") + ": not found\n" +
                       "brivane-cli: " + path("notes.txt") + ": not a PNG, JPEG or BMP picture\n" +
                       "brivane-cli: " + path("tiny.png") + ": not a PNG, JPEG or BMP picture\n" +
                       "brivane-cli: " + path("broken.png") + ": broken picture data\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_TRUE(fs::exists(dir / "results/in_hdr.png"));
  EXPECT_FALSE(fs::exists(dir / "results/broken_hdr.png"));
}

TEST_F(Cli, UnwritableOutputFailsAndAnExistingOutputSurvivesAFailure) {
  const Outcome missingFolder = runTool({path("in.png"), "-o", path("nowhere/out.png")});
  EXPECT_EQ(missingFolder.status, 2);
  EXPECT_EQ(missingFolder.err,
            "brivane-cli: " + path("in.png") + ": cannot write " + path("nowhere/out.png") + "\n");

  const Bytes old(64, 'o');
  write("out.png", old);
  fs::copy_file(dataDir + "broken.png", path("broken.png"));
  EXPECT_EQ(runTool({path("broken.png"), "-o", path("out.png")}).status, 2);
  EXPECT_EQ(read(path("out.png")), old);
  EXPECT_EQ(runTool({"-q", path("in.png"), "-o", path("out.png")}).status, 0);
  EXPECT_NE(read(path("out.png")), old);
}

TEST_F(Cli, QuietPrintsNothing) {
  const Outcome r = runTool({"-q", path("in.jpg"), "-o", path("out.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, DoubleDashEndsTheOptions) {
  fs::copy_file(path("in.png"), path("-r"));
  const fs::path previous = fs::current_path();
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
      {{"--mode", "log", in, "-o", out}, "unknown option '--mode'"},
      {{in, "-o"}, "-o needs a value"},
      {{in, "-o", out, "-m"}, "-m needs a value"},
      {{"-m", "hdr", in, "-o", out}, "unknown MODE 'hdr'"},
      {{"-m", "3", in, "-o", out}, "unknown MODE '3'"},
      {{"-p", "1,2,3,4,5", in, "-o", out}, "-p takes at most four values"},
      {{"-p", "1,abc", in, "-o", out}, "'abc' is not a number"},
      {{"-p", "1.5x", in, "-o", out}, "'1.5x' is not a number"},
      {{"-r", "up", in, "-o", out}, "-r takes left or right, not 'up'"},
      {{in, path("in.jpg"), "-o", path("file.png")},
       "with several INPUTs, OUTPUT must be an existing folder: " + path("file.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, 1);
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
    EXPECT_EQ(r.out.rfind("Usage: brivane-cli [-m MODE] [-p P1,P2,P3,P4] [-r left|right]... [-q] INPUT... "
                          "-o OUTPUT\n", 0), 0u);
    for (const char* named : {"  -m MODE", "  -p P1,P2,P3,P4", "  -r TURN", "  -o OUTPUT", "  -q ",
                              "  -h, --help", "  --version", "  --  ", "Exit status:"})
      EXPECT_NE(r.out.find(named), std::string::npos) << named;
    // The defaults shown are the operators' own.
    EXPECT_NE(r.out.find("P1 intensity (1), P2 contrast (0.3), P3 adaptation (0.5)"), std::string::npos);
    EXPECT_NE(r.out.find("P3 clipping limit (1.9)"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  const Outcome version = runTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "brivane-cli (Brivane) 0.2.22.75\n");
}

}  // namespace
