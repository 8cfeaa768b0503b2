// Inputs that are not whole, usable pictures: each named with what is wrong, cut photos
// written as far as they decode, bad text chunks, and inputs that cannot be opened.
#include "tests/cli/cli_fixtures.h"
#include "tonemap/float_image.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

namespace {

using namespace clifixtures;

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
  const MemoryBudget budget("64");
  fs::create_directory(dir / "folder");
  write("giant.png", testfiles::transparentRgbPng());
  testfiles::sparseFile(path("huge.png"), uint64_t(3) << 30);
  {
    PictureGuard big(newPicture(2000, 2000, 3));
    std::memset(mutablePixelsOf(big.get()), 90, pixelBytesOf(big.get()));
    ASSERT_TRUE(writePng(big.get(), path("big.png").c_str(), nullptr));
  }
  struct Case {
    const char* input;
    std::vector<std::string> mode;
    std::string problem;  // the error line
  };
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
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
  {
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
  const Outcome whole = runTool({"-q", write("cut.jpg", photo), "-o", path("out.png")});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.err, "");
  int damaged = 0;
  for (size_t length = 1024; length < photo.size(); length += 1024) {
    SCOPED_TRACE(length);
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
    EXPECT_EQ(written.get()->w(), 400);
  }
  EXPECT_GT(damaged, 15);  // the headers end within the first kilobytes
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

}  // namespace
