// Reading picture files: each kind of path gets its status whole or not at all, the memory
// budget variable, and decoding unknown types or null buffers.
#include "tests/codecs/codecs_fixtures.h"
#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace codecsfixtures;

using ReadingFiles = TempFolder;

// On Linux an alarm ends the test program should a read block; Windows opens no FIFO.
PictureFile readWithin20Seconds(const std::string& path, uint64_t maxBytes) {
#ifndef _WIN32
  alarm(20);
#endif
  PictureFile file = readPictureFile(path.c_str(), maxBytes);
#ifndef _WIN32
  alarm(0);
#endif
  return file;
}

struct ReadCase {
  const char* name;
  std::string path;
  uint64_t maxBytes;
  ReadStatus status;
  uint64_t fileBytes;
};

// Each read either hands over the whole file or nothing, with the reason and the size.
// None of them may block: an alarm ends the test program if one does.
TEST_F(ReadingFiles, EachKindOfPathGetsItsStatus) {
  const Bytes png = encodePng(PNG_FORMAT_RGB, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string picture = write("a.png", png);
  fs::create_directory(dir / "folder.png");
  const uint64_t size = png.size();
  const uint64_t threeGigabytes = uint64_t(3) << 30;
  std::vector<ReadCase> cases = {
      {"a PNG", picture, UINT64_MAX, readOk, size},
      {"a PNG of exactly the limit", picture, size, readOk, size},
      {"a PNG one byte over the limit", picture, size - 1, readTooLarge, size},
      {"a Korean name", write("\uC0AC\uC9C4.png", png), UINT64_MAX, readOk, size},
      {"a name with accents and a space", write("Fot\u00F3 \u00F1.png", png), UINT64_MAX, readOk,
       size},
      {"a path of over 260 characters", write(deepName("long.png"), png), UINT64_MAX, readOk, size},
      {"a folder", path("folder.png"), UINT64_MAX, readNotRegular, 0},
      {"a missing file", path("missing.png"), UINT64_MAX, readNotFound, 0},
      {"a path through a file", picture + "/inside.png", UINT64_MAX, readNotFound, 0},
      {"an empty path", "", UINT64_MAX, readNotFound, 0},
      {"an empty file", write("empty.png", {}), UINT64_MAX, readNotPicture, 0},
      {"the first 32 bytes of a PNG", write("short.png", Bytes(png.begin(), png.begin() + 32)),
       UINT64_MAX, readNotPicture, 32},
      {"text", write("text.png", withSignature({'t', 'e', 'x', 't'}, 100)), UINT64_MAX,
       readNotPicture, 100},
      {"a 3 GB file", testfiles::sparseFile(path("huge.png"), threeGigabytes), UINT64_MAX,
       readTooLarge, threeGigabytes},
      {"a file one byte over 2 GB",
       testfiles::sparseFile(path("over.png"), uint64_t(INT32_MAX) + 1), UINT64_MAX, readTooLarge,
       uint64_t(INT32_MAX) + 1},
  };
#ifndef _WIN32  // Windows has no FIFOs and no /dev, and its symbolic links need a privilege
  ASSERT_EQ(symlink(picture.c_str(), path("link.png").c_str()), 0);
  ASSERT_EQ(symlink(path("gone.png").c_str(), path("dangling.png").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
  cases.insert(cases.end(),
               {
                   {"a link to a PNG", path("link.png"), UINT64_MAX, readOk, size},
                   {"a FIFO without a writer", path("fifo.png"), UINT64_MAX, readNotRegular, 0},
                   {"/dev/null", "/dev/null", UINT64_MAX, readNotRegular, 0},
                   {"/dev/zero", "/dev/zero", UINT64_MAX, readNotRegular, 0},
                   {"a dangling link", path("dangling.png"), UINT64_MAX, readNotFound, 0},
               });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureFile file = readWithin20Seconds(c.path, c.maxBytes);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(file.fileBytes, c.fileBytes);
    if (c.status == readOk) {
      EXPECT_EQ(file.type, picturePng);
      ASSERT_EQ(file.length, png.size());
      EXPECT_EQ(Bytes(file.bytes.get(), file.bytes.get() + file.length), png);
    } else {
      EXPECT_EQ(file.type, pictureUnknown);
      EXPECT_EQ(file.bytes, nullptr);
      EXPECT_EQ(file.length, 0u);
    }
  }
  EXPECT_EQ(readPictureFile(nullptr).status, readNotFound);
}

#ifndef _WIN32  // permission bits and another user
// Root reads everything, so as root the read is made by a child that has become nobody.
TEST_F(ReadingFiles, AFileThisUserMayNotReadIsNotAllowed) {
  const std::string file = write("secret.png", encodePng(PNG_FORMAT_RGB, 3, 1, Bytes(9, 1)));
  ASSERT_EQ(chmod(file.c_str(), 0200), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  if (geteuid() != 0) {
    const PictureFile refused = readPictureFile(file.c_str());
    EXPECT_EQ(refused.status, readNotAllowed);
    EXPECT_EQ(refused.bytes, nullptr);
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t nobody = 65534;
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    const PictureFile refused = readPictureFile(file.c_str());
    _exit(refused.status == readNotAllowed && !refused.bytes ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this root may not become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#else
// A file another program holds open without sharing cannot be read, which is not its absence.
TEST_F(ReadingFiles, AFileHeldWithoutSharingIsNotAllowed) {
  const std::string file = write("\uC0AC\uC9C4.png", encodePng(PNG_FORMAT_RGB, 3, 1, Bytes(9, 1)));
  const HANDLE held = CreateFileW(testfiles::pathOf(file).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const PictureFile refused = readPictureFile(file.c_str());
  CloseHandle(held);
  EXPECT_EQ(refused.status, readNotAllowed);
  EXPECT_EQ(refused.bytes, nullptr);
  EXPECT_EQ(readPictureFile(file.c_str()).status, readOk);
}
#endif

// The machine's memory as the system tells it, asked here without the platform layer.
uint64_t machineMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  return uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
#endif
}

// The variable is restored whatever the test finds.
class BudgetVariable : public testing::Test {
protected:
  void SetUp() override {
    const char* value = std::getenv("BRIVANE_MEMORY_MB");
    hadValue_ = value != nullptr;
    if (value) saved_ = value;
  }
  void TearDown() override { testfiles::setBudgetVariable(hadValue_ ? saved_.c_str() : nullptr); }

private:
  bool hadValue_ = false;
  std::string saved_;
};

TEST_F(BudgetVariable, AWholeNumberOfMebibytesOverridesHalfThePhysicalMemory) {
  const uint64_t half = machineMemory() / 2;
  testfiles::setBudgetVariable(nullptr);
  EXPECT_EQ(memoryBudgetBytes(), half);
  const uint64_t mib = uint64_t(1) << 20;
  const struct {
    const char* value;
    uint64_t bytes;
  } cases[] = {
      {"64", 64 * mib},
      {"1", mib},
      {"0256", 256 * mib},
      {"17592186044415", 17592186044415 * mib},  // the largest whose bytes fit 64 bits
      {"17592186044416", half},
      {"99999999999999999999999", half},
      {"", half},
      {"0", half},
      {"-64", half},
      {"+64", half},
      {" 64", half},
      {"64 ", half},
      {"64MB", half},
      {"6.4", half},
      {"0x40", half},
      {"sixty-four", half},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testfiles::setBudgetVariable(c.value);
    EXPECT_EQ(memoryBudgetBytes(), c.bytes);
  }
}

TEST(DecodePicture, UnknownTypeOrNullBufferGiveNothing) {
  const Bytes png = encodePng(PNG_FORMAT_RGB, 2, 2, Bytes(12, 9));
  EXPECT_EQ(decodePicture(pictureUnknown, png.data(), png.size()), nullptr);
  EXPECT_EQ(decodePicture(7, png.data(), png.size()), nullptr);
  EXPECT_EQ(decodePicture(picturePng, nullptr, png.size()), nullptr);
  EXPECT_EQ(decodePicture(pictureJpeg, png.data(), png.size()), nullptr);
}

}  // namespace
