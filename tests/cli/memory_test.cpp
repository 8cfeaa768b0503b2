// The real tool's peak memory under GNU time: the budget holds at any job count and for
// standard input.
#include "tests/cli/cli_fixtures.h"

#include <fstream>
#include <string>
#include <utility>

namespace {

using namespace clifixtures;

#ifndef _WIN32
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
#endif

}  // namespace
