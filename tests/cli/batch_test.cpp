// Batches through the tool: each operator on PNG, JPEG and BMP input, modes and parameters,
// turns, several inputs or a folder, outputs that would clash, and failed files among good.
#include "tests/cli/cli_fixtures.h"
#include "platform/paths.h"

#include <string>
#include <vector>

namespace {

using namespace clifixtures;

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
      const std::string line =
          path(input) + ": " + (jpeg ? "40x30" : "4x3") + ", " + m.title + ", ";
      ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      EXPECT_TRUE(isTimeAndOutput(r.out.substr(line.size()), output)) << r.out;
      float defaults[4] = {};
      operatorDefaults(m.index, defaults);
      EXPECT_EQ(pixelsIn(output), expected(path(input), m.index, defaults));
    }
  }
}

TEST_F(Cli, ModeNumbersAndParametersAsTheWindowTakesThemOrByName) {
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

}  // namespace
