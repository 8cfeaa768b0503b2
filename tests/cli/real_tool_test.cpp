// The real tool with pipes, terminals and the picture tools: signals, the README's examples,
// ImageMagick on either side, a terminal, and the manual page rendered.
#include "tests/cli/cli_fixtures.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace clifixtures;

#ifndef _WIN32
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
#endif

}  // namespace
