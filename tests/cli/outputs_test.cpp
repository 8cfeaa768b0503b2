// Where results go: unwritable and existing outputs, outputs that are inputs or no plain new
// files, what OUTPUT decides, and killed runs that leave old or whole files and no stray one.
#include "tests/cli/cli_fixtures.h"
#include "tests/small_file_system.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

using namespace clifixtures;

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

}  // namespace
