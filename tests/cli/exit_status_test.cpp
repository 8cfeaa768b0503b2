// The tool's exit statuses: one meaning for each, the worst of a run winning, and usage
// errors before any work.
#include "tests/cli/cli_fixtures.h"

#include <string>
#include <vector>

namespace {

using namespace clifixtures;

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

}  // namespace
