// Names in and out: folder results joining with the folder's separator, non-ASCII and long
// names, outputs held by another program, and control characters shown escaped.
#include "tests/cli/cli_fixtures.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "tests/wide_files.h"

#include <string>
#include <vector>

namespace {

using namespace clifixtures;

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
  std::vector<Case> cases = {
      {input, results, results + preferredSeparator + "photo_hdr.png"},
      {input, results + "/", results + "/photo_hdr.png"},
  };
#ifdef _WIN32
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
  cases.push_back({path("sub\\photo.png"), results, results + "/sub\\photo_hdr.png"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -o " + c.folder);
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

}  // namespace
