// The command line: quiet, --, usage errors, help and version, every getopt form, and the
// operator table with the manual page's ranges.
#include "tests/cli/cli_fixtures.h"
#include "version.h"

#include <string>
#include <vector>

namespace {

using namespace clifixtures;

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

TEST_F(Cli, TheOperatorTableGivesTheDefaultsAndCounts) {
  for (int mode = 0; mode < operatorCount; ++mode) {
    const OperatorInfo& info = operatorTable[mode];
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
      std::snprintf(bound, sizeof bound, p.whole ? "%g" : "%.1f", double(p.minimum));
      EXPECT_NE(tooltip.find(std::string(bound) + " ~"), std::string::npos) << tooltip;
      std::snprintf(bound, sizeof bound, p.whole ? "%g" : "%.1f", double(p.maximum));
      EXPECT_NE(tooltip.find(std::isinf(p.maximum) ? std::string(" ~")
                                                   : "~ " + std::string(bound) + " )"),
                std::string::npos)
          << tooltip;
    }
  }
  EXPECT_EQ(operatorInfo(operatorCount), nullptr);
  EXPECT_EQ(operatorInfo(-1), nullptr);
}

// The manual page's named parameters: every range and default of the operator table, as
// the page's source writes them (a minus as "\-").
TEST_F(Cli, TheManualPageListsTheTablesRanges) {
  const Bytes source = read(std::string(BRIVANE_TEST_DATA) + "/../../packaging/brivane-cli.1.in");
  const std::string page(source.begin(), source.end());
  const auto troff = [](std::string text) {
    for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2))
      text.insert(at, "\\");
    return text;
  };
  const auto number = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return std::string(text);
  };
  for (const OperatorInfo& info : operatorTable) {
    for (int i = 0; i < info.paramCount; ++i) {
      const OperatorParameter& p = info.params[i];
      SCOPED_TRACE(p.option);
      const std::string head = ".BI \\-\\-" + troff(p.option) + "= " + (p.whole ? "N" : "X") + "\n";
      const size_t at = page.find(head);
      ASSERT_NE(at, std::string::npos);
      const std::string line =
          page.substr(at + head.size(), page.find('\n', at + head.size()) - at - head.size());
      EXPECT_TRUE(startsWith(
          line, std::string(info.title) + ", P" + std::to_string(i + 1) + ", " + p.label))
          << line;
      const std::string bounds = std::isinf(p.maximum)
                                     ? number(p.minimum) + " or more"
                                     : std::string(p.whole ? "a whole number from " : "from ") +
                                           number(p.minimum) + " to " + number(p.maximum);
      const std::string range = troff(bounds + " (default " + number(p.defaultValue) + ")");
      EXPECT_NE(line.find(range), std::string::npos) << line << "\nmisses " << range;
    }
  }
}

}  // namespace
