// Standard input and output, parallel jobs writing what one job writes, and the progress line
// drawn and erased only when asked.
#include "tests/cli/cli_fixtures.h"
#include "tools/cli/progress.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace clifixtures;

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
  EXPECT_NE(batch.err.find("\r0 of 2 done, "), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("1 of 2 done"), std::string::npos) << batch.err;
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

}  // namespace
