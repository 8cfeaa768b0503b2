// Tests of the platform layer's file helpers: safe writing (new and replaced files, links,
// devices and FIFOs, permissions and owners, long and non-ASCII names, binary bytes, files
// read-only or held by another, failures, kills and signals, many threads), the identity of
// files, the lock that makes processes take turns, text for people on a stream or console,
// and work run apart so that its crash is only a failure.
#include "platform/console_text.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/file_open.h"
#include "platform/isolated_work.h"
#include "platform/safe_write.h"
#include "tests/settings_test_files.h"
#include "tests/small_file_system.h"

#include <gtest/gtest.h>
#include <omp.h>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Writer = bool (*)(const char*, const FileContent&);

const struct {
  const char* name;
  Writer write;
} writers[] = {
    {"unnamed temporary file", writeFileSafely},
    {"named temporary file", detail::writeFileThroughNamedTemp},
};

FileContent textContent(const std::string& text) {
  return [text](std::FILE* file) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
  };
}

// Writes part of the text, then reports its own failure.
FileContent failingContent(const std::string& text) {
  return [text](std::FILE* file) {
    std::fwrite(text.data(), 1, text.size() / 2, file);
    return false;
  };
}

#ifndef _WIN32  // permission bits, symbolic links, other users, fork, signals and FIFOs
mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode;
}

std::string linkText(const std::string& path) {
  char text[4096];
  const ssize_t length = readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

#endif

std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

class SafeWriteTest : public TempFolderTest {
protected:
  void clearFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::filesystem::remove_all(entry.path());
    }
  }

#ifndef _WIN32

  // Runs the write in a child process as a user who owns nothing here when the test runs as
  // root, who may write anywhere; the child's exit code carries the result.
  bool writeAsOtherUser(Writer write, const std::string& target) {
    if (geteuid() != 0) return write(target.c_str(), textContent("new"));
    constexpr uid_t nobody = 65534;
    EXPECT_EQ(chmod(folder.c_str(), 0755), 0);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
      _exit(write(target.c_str(), textContent("new")) ? 1 : 0);
    }
    const int code = exitCodeOf(child);
    EXPECT_NE(code, 100) << "cannot become another user";
    return code == 1;
  }
#endif
};

const std::string name250 = std::string(246, 'n') + ".png";
const std::string name255 = std::string(251, 'n') + ".png";
const std::string euros255 = repeated("\xE2\x82\xAC", 85);  // 85 three-byte characters

#ifndef _WIN32

struct ReplaceCase {
  const char* name;
  std::function<void()> prepare;
  std::string written;  // the name handed to the writer
  bool contentSucceeds;
  bool expected;
  std::string result;   // the file that holds the outcome
  std::string content;  // what it holds afterwards; "" with no such file
  mode_t mode;          // its permission bits afterwards, or 0 when there is none
  Strings entries;      // the folder afterwards
  Strings links;        // names that must still be the same links
};

TEST_F(SafeWriteTest, RegularFilesAndLinksAreReplacedWholeOrNotAtAll) {
  const mode_t fresh = 0666 & ~currentUmask();
  const std::string old(10000, 'o');
  const std::string text = "new content";
  const auto file = [&](const std::string& name, const std::string& bytes, mode_t mode) {
    return [=] {
      writeFile(path(name), bytes);
      chmod(path(name).c_str(), mode);
    };
  };
  const auto linked = [&](const std::string& name, const std::string& target) {
    return [=] { ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0); };
  };
  const auto both = [](std::function<void()> first, std::function<void()> second) {
    return [=] {
      first();
      second();
    };
  };
  const auto nothing = [] {};
  const ReplaceCase cases[] = {
      {"new file", nothing, "a.png", true, true, "a.png", text, fresh, {"a.png"}, {}},
      {"longer file replaced",
       file("a.png", old, 0644),
       "a.png",
       true,
       true,
       "a.png",
       text,
       0644,
       {"a.png"},
       {}},
      {"failed content keeps the file",
       file("a.png", old, 0644),
       "a.png",
       false,
       false,
       "a.png",
       old,
       0644,
       {"a.png"},
       {}},
      {"failed content makes no file", nothing, "a.png", false, false, "a.png", "", 0, {}, {}},
      {"mode 600 kept",
       file("a.png", old, 0600),
       "a.png",
       true,
       true,
       "a.png",
       text,
       0600,
       {"a.png"},
       {}},
      {"mode 640 kept",
       file("a.png", old, 0640),
       "a.png",
       true,
       true,
       "a.png",
       text,
       0640,
       {"a.png"},
       {}},
      {"mode 755 kept",
       file("a.png", old, 0755),
       "a.png",
       true,
       true,
       "a.png",
       text,
       0755,
       {"a.png"},
       {}},
      {"absolute link",
       both(file("real", old, 0600), linked("out", path("real"))),
       "out",
       true,
       true,
       "real",
       text,
       0600,
       {"out", "real"},
       {"out"}},
      {"relative chain through a folder",
       both(both(file("real", old, 0644), [&] { std::filesystem::create_directory(path("sub")); }),
            both(linked("sub/second", "../real"), linked("first", "sub/second"))),
       "first",
       true,
       true,
       "real",
       text,
       0644,
       {"first", "real", "sub", "sub/second"},
       {"first", "sub/second"}},
      {"failed content through a link",
       both(file("real", old, 0644), linked("out", "real")),
       "out",
       false,
       false,
       "real",
       old,
       0644,
       {"out", "real"},
       {"out"}},
      {"dangling link creates its target",
       linked("out", "made"),
       "out",
       true,
       true,
       "made",
       text,
       fresh,
       {"made", "out"},
       {"out"}},
      {"250-byte name", nothing, name250, true, true, name250, text, fresh, {name250}, {}},
      {"255-byte name replaced",
       file(name255, old, 0600),
       name255,
       true,
       true,
       name255,
       text,
       0600,
       {name255},
       {}},
      {"255 bytes of three-byte characters",
       nothing,
       euros255,
       true,
       true,
       euros255,
       text,
       fresh,
       {euros255},
       {}},
      {"missing folder", nothing, "none/a.png", true, false, "none/a.png", "", 0, {}, {}},
  };
  for (const auto& writer : writers) {
    for (const ReplaceCase& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + ": " + c.name);
      clearFolder();
      c.prepare();
      std::vector<std::string> linksBefore;
      for (const std::string& link : c.links) linksBefore.push_back(linkText(path(link)));
      int runs = 0;
      const FileContent content = c.contentSucceeds ? textContent(text) : failingContent(text);
      const bool written = writer.write(path(c.written).c_str(), [&](std::FILE* stream) {
        ++runs;
        return content(stream);
      });
      EXPECT_EQ(written, c.expected);
      EXPECT_EQ(runs, exists(folder + "/" + c.written.substr(0, c.written.rfind('/') + 1)) ? 1 : 0);
      EXPECT_EQ(readFile(path(c.result)), c.content);
      if (c.mode) {
        EXPECT_EQ(modeOf(path(c.result)), S_IFREG | c.mode);
      }
      EXPECT_EQ(entries(), c.entries);
      for (size_t i = 0; i < c.links.size(); ++i) {
        EXPECT_TRUE(S_ISLNK(modeOf(path(c.links[i])))) << c.links[i];
        EXPECT_EQ(linkText(path(c.links[i])), linksBefore[i]);
      }
    }
  }
}

TEST_F(SafeWriteTest, OwnerIsKeptWhereTheWriterMaySetIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give files away";
  constexpr uid_t nobody = 65534;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    writeFile(path("a.png"), "old");
    ASSERT_EQ(chown(path("a.png").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(path("a.png").c_str(), 02640), 0);  // the set-group-ID bit survives the owner
    ASSERT_TRUE(writer.write(path("a.png").c_str(), textContent("new")));
    struct stat info {};
    ASSERT_EQ(stat(path("a.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
    EXPECT_EQ(info.st_gid, nobody);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    EXPECT_EQ(readFile(path("a.png")), "new");
  }
}

TEST_F(SafeWriteTest, UnwritableFolderFailsAndKeepsTheFile) {
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    std::filesystem::create_directory(path("locked"));
    writeFile(path("locked/a.png"), "old");
    ASSERT_EQ(chmod(path("locked/a.png").c_str(), 0666), 0);  // the file itself may be written
    ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
    EXPECT_FALSE(writeAsOtherUser(writer.write, path("locked/a.png")));
    EXPECT_FALSE(writeAsOtherUser(writer.write, path("locked/new.png")));
    ASSERT_EQ(chmod(path("locked").c_str(), 0755), 0);
    EXPECT_EQ(readFile(path("locked/a.png")), "old");
    EXPECT_EQ(entries("locked"), Strings{"a.png"});
    std::filesystem::remove_all(path("locked"));
  }
}

TEST_F(SafeWriteTest, FullDiskKeepsTheOldFile) {
  const std::string old(100, 'o');
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    writeFile(path("a.png"), old);
    EXPECT_EQ(exitCodeOnFullDisk(4096,
                                 [&] {
                                   return writer.write(path("a.png").c_str(),
                                                       textContent(std::string(100000, 'n')));
                                 }),
              0);
    EXPECT_EQ(readFile(path("a.png")), old);
    EXPECT_EQ(entries(), Strings{"a.png"});
  }
}

// Reads the other end while the writer writes, as a pipe or FIFO needs.
class Reader {
public:
  explicit Reader(std::function<int()> openEnd)
      : thread_([this, openEnd] {
          const int descriptor = openEnd();
          char buffer[4096];
          ssize_t length = 0;
          while (descriptor >= 0 && (length = read(descriptor, buffer, sizeof buffer)) > 0) {
            received_.append(buffer, static_cast<size_t>(length));
          }
          if (descriptor >= 0) close(descriptor);
        }) {}
  std::string received() {
    thread_.join();
    return received_;
  }

private:
  std::string received_;
  std::thread thread_;
};

TEST_F(SafeWriteTest, WhatIsNoRegularFileIsWrittenStraight) {
  const std::string text(200000, 'x');  // more than a pipe holds, so it must be read meanwhile
  {
    SCOPED_TRACE("/dev/null");
    EXPECT_TRUE(writeFileSafely("/dev/null", textContent(text)));
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
  }
  {
    SCOPED_TRACE("a link to /dev/null");
    ASSERT_EQ(symlink("/dev/null", path("null").c_str()), 0);
    EXPECT_TRUE(writeFileSafely(path("null").c_str(), textContent(text)));
    EXPECT_TRUE(S_ISLNK(modeOf(path("null"))));
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
  }
  {
    SCOPED_TRACE("a FIFO");
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Reader reader([&] { return open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
    EXPECT_TRUE(writeFileSafely(fifo.c_str(), textContent(text)));
    EXPECT_EQ(reader.received(), text);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
  }
  {
    SCOPED_TRACE("a pipe through /proc/self/fd");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Reader reader([&] { return ends[0]; });
    const std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
    EXPECT_TRUE(writeFileSafely(name.c_str(), textContent(text)));
    close(ends[1]);
    EXPECT_EQ(reader.received(), text);
  }
  {
    SCOPED_TRACE("a folder");
    std::filesystem::create_directory(path("folder"));
    EXPECT_FALSE(writeFileSafely(path("folder").c_str(), textContent(text)));
    EXPECT_TRUE(entries("folder").empty());
  }
  EXPECT_EQ(entries(), (Strings{"fifo", "folder", "null"}));
}

// The content of a slow writer in a child process: it tells the parent through the pipe once
// the first piece is in the file, then goes on for far longer than the test waits.
FileContent slowContent(int tellParent) {
  return [tellParent](std::FILE* file) {
    const std::string piece(65536, 'n');
    for (int i = 0; i < 1000; ++i) {
      std::fwrite(piece.data(), 1, piece.size(), file);
      std::fflush(file);
      if (i == 0 && write(tellParent, "w", 1) != 1) return false;
      usleep(10000);
    }
    return true;
  };
}

// Starts the slow write in a child and returns once it is under way.
pid_t startSlowWrite(Writer write, const std::string& target) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    _exit(write(target.c_str(), slowContent(ends[1])) ? 0 : 1);
  }
  close(ends[1]);
  char signal = 0;
  const bool started = read(ends[0], &signal, 1) == 1;
  close(ends[0]);
  return started ? child : -1;
}

TEST_F(SafeWriteTest, KilledWriterLeavesOnlyTheOldFile) {
  const std::string old(5000, 'o');
  writeFile(path("big.png"), old);
  const pid_t child = startSlowWrite(writeFileSafely, path("big.png"));
  ASSERT_GT(child, 0);
  EXPECT_EQ(entries(), Strings{"big.png"});  // the new file has no name while it is written
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readFile(path("big.png")), old);
  EXPECT_EQ(entries(), Strings{"big.png"});
}

TEST_F(SafeWriteTest, SignalRemovesTheNamedTemporaryFile) {
  const std::string old(5000, 'o');
  // The hidden name keeps 82 whole characters: with 83 it would pass 255 bytes.
  const std::string hiddenStart = "." + repeated("\xE2\x82\xAC", 82) + ".";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // A shell may start the test with the signal ignored; the writer then rightly leaves it so.
    struct sigaction current {};
    ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
    if (current.sa_handler == SIG_IGN) continue;
    writeFile(path(euros255), old);
    const pid_t child = startSlowWrite(detail::writeFileThroughNamedTemp, path(euros255));
    ASSERT_GT(child, 0);
    const Strings during = entries();
    ASSERT_EQ(during.size(), 2u);
    const std::string& temp = during[0] == euros255 ? during[1] : during[0];
    EXPECT_EQ(temp.size(), hiddenStart.size() + 6);
    EXPECT_EQ(temp.substr(0, hiddenStart.size()), hiddenStart);
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(readFile(path(euros255)), old);
    EXPECT_EQ(entries(), Strings{euros255});
  }
}

#endif

// What the file at the UTF-8 path holds, read through the platform's own opening.
std::string contentThrough(const std::string& path) {
  std::FILE* file = openFile(path.c_str(), "rb");
  if (!file) return "(cannot open)";
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}

size_t entryCount(const std::string& folder) {
  return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Names the system takes only as UTF-16, bytes a text-mode stream would change or stop at,
// and a file there already, which a plain rename does not replace on Windows.
TEST_F(SafeWriteTest, NonAsciiNamesAndBinaryBytesAreWrittenAndReplacedExactly) {
#ifdef _WIN32
  // The longest name NTFS takes. Wine keeps names as UTF-8 on the Linux file system, at most
  // 255 bytes, so the euro signs, with the hidden name's eight more characters, would pass it.
  const std::string longName = std::string(251, 'n') + ".png";
#else
  const std::string longName = euros255;
#endif
  const std::string binary("\r\n\x1a\n\r\0\x1a\xff end\r\n", 14);
  for (const auto& writer : writers) {
    for (const std::string& name :
         {std::string("\uC0AC\uC9C4.png"), std::string("Fot\u00F3 \u00F1.png"), longName}) {
      SCOPED_TRACE(std::string(writer.name) + ": " + name);
      clearFolder();
      const std::string file = path(name);
      ASSERT_TRUE(writer.write(file.c_str(), textContent(binary)));
      EXPECT_EQ(contentThrough(file), binary);
      ASSERT_TRUE(writer.write(file.c_str(), textContent("replaced")));
      EXPECT_EQ(contentThrough(file), "replaced");
      EXPECT_FALSE(writer.write(file.c_str(), failingContent(binary)));
      EXPECT_EQ(contentThrough(file), "replaced");
      EXPECT_EQ(entryCount(folder), 1u);
    }
  }
}

// Linux replaces a read-only file, as its folder and not its mode rules a rename, and keeps
// the mode; Windows keeps a read-only file from being replaced (Wine alone would replace it
// and drop the attribute), so the write fails with the old file whole.
TEST_F(SafeWriteTest, AReadOnlyFileKeepsItsMode) {
#ifdef _WIN32
  constexpr bool replaced = false;
#else
  constexpr bool replaced = true;
#endif
  namespace fs = std::filesystem;
  const fs::path file = fs::u8path(path("\uC0AC\uC9C4.png"));
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    clearFolder();
    ASSERT_TRUE(writer.write(file.u8string().c_str(), textContent("old")));
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(writer.write(file.u8string().c_str(), textContent("new")), replaced);
    EXPECT_EQ(contentThrough(file.u8string()), replaced ? "new" : "old");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(entryCount(folder), 1u);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  }
}

#ifdef _WIN32
// A file another handle holds open without sharing cannot be replaced: the write fails and
// the old file stays whole, and the next write once it is let go succeeds.
TEST_F(SafeWriteTest, AFileHeldWithoutSharingIsKeptAndTheWriteFails) {
  const std::string file = path("\uC0AC\uC9C4.png");
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    clearFolder();
    ASSERT_TRUE(writer.write(file.c_str(), textContent("old")));
    const HANDLE held = CreateFileW(std::filesystem::u8path(file).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(writer.write(file.c_str(), textContent("new")));
    CloseHandle(held);
    EXPECT_EQ(contentThrough(file), "old");
    EXPECT_EQ(entryCount(folder), 1u);
    EXPECT_TRUE(writer.write(file.c_str(), textContent("new")));
    EXPECT_EQ(contentThrough(file), "new");
  }
}
#endif

using ExplainedWriter = bool (*)(const char*, const FileContent&, std::string&);

// A failed write says why in strerror's words, or nothing when the content failed on its own,
// whose writer knows why; the folder keeps no trace of it.
TEST_F(SafeWriteTest, AFailureGivesTheSystemsReason) {
  const ExplainedWriter explainedWriters[] = {writeFileSafely, detail::writeFileThroughNamedTemp};
  std::filesystem::create_directory(path("folder"));
  struct Case {
    const char* name;
    std::string target;
    FileContent content;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"missing folder", path("missing/a.png"), textContent("new"), "No such file or directory"},
      {"a folder's name", path("folder"), textContent("new"), "Is a directory"},
      {"the content's own failure", path("a.png"), failingContent("new"), ""},
  };
#ifndef _WIN32  // no tmpfs to mount
  const testfiles::SmallFileSystem full(path("full"), "64k");
  const testfiles::SmallFileSystem readOnly(path("read-only"), "64k", true);
  if (full.mounted()) {
    cases.push_back({"full file system", path("full/a.png"), textContent(std::string(100000, 'n')),
                     "No space left on device"});
  }
  if (readOnly.mounted()) {
    cases.push_back({"read-only file system", path("read-only/a.png"), textContent("new"),
                     "Read-only file system"});
  }
  if (!full.mounted() || !readOnly.mounted()) std::printf("tmpfs cannot be mounted here\n");
#endif
  const Strings before = entries();
  for (const ExplainedWriter write : explainedWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string reason = "not set";
      EXPECT_FALSE(write(c.target.c_str(), c.content, reason));
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(entries(), before);
  }
  std::string reason = "not set";
  EXPECT_TRUE(writeFileSafely(path("a.png").c_str(), textContent("new"), reason));
  EXPECT_EQ(readFile(path("a.png")), "new");
}

TEST_F(SafeWriteTest, ThreadsWriteAtOnce) {
  constexpr int threadCount = 8;
  constexpr int filesEach = 20;
  const auto contentOf = [](int thread, int file) {
    return std::string(1000 + 37 * file, static_cast<char>('a' + thread));
  };
  std::vector<std::thread> threads;
  std::vector<int> failures(threadCount, 0);
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < filesEach; ++i) {
        const Writer write = writers[(t + i) % 2].write;
        const std::string own = path("t" + std::to_string(t) + "-" + std::to_string(i));
        if (!write(own.c_str(), textContent(contentOf(t, i)))) ++failures[t];
        if (!write(path("shared").c_str(), textContent(contentOf(t, i)))) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Strings expected{"shared"};
  for (int t = 0; t < threadCount; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], 0);
    for (int i = 0; i < filesEach; ++i) {
      const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(readFile(path(name)), contentOf(t, i));
      expected.push_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  const std::string shared = readFile(path("shared"));
  ASSERT_FALSE(shared.empty());
  const int thread = shared[0] - 'a';
  ASSERT_TRUE(thread >= 0 && thread < threadCount);
  EXPECT_EQ(shared, contentOf(thread, static_cast<int>(shared.size() - 1000) / 37));
}

class FileIdentityTest : public TempFolderTest {};

TEST_F(FileIdentityTest, NamesOfOneFileShareItsIdentity) {
  writeFile(path("a"), "a");
  writeFile(path("b"), "a");  // the same bytes, another file
  std::filesystem::create_directory(path("sub"));
  ASSERT_TRUE(linkFile(path("a").c_str(), path("hard").c_str()));
  ASSERT_TRUE(linkFile(path("a").c_str(), path("sub/\uC0AC\uC9C4").c_str()));
  struct Case {
    const char* other;
    bool same;
  };
  std::vector<Case> cases = {
      {"a", true},  {"./a", true},  {"sub/../a", true}, {"hard", true}, {"sub/\uC0AC\uC9C4", true},
      {"b", false}, {"sub", false},
  };
#ifndef _WIN32  // symbolic links need a privilege on Windows
  ASSERT_EQ(symlink("a", path("soft").c_str()), 0);
  ASSERT_EQ(symlink("../soft", path("sub/chain").c_str()), 0);
  cases.insert(cases.end(), {{"soft", true}, {"sub/chain", true}});
#endif
  FileIdentity a;
  ASSERT_TRUE(fileIdentityOf(path("a").c_str(), a));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    FileIdentity other;
    ASSERT_TRUE(fileIdentityOf(path(c.other).c_str(), other));
    EXPECT_EQ(a == other, c.same);
  }
  FileIdentity untouched;
  untouched.inode = 7;
  EXPECT_FALSE(fileIdentityOf(path("missing").c_str(), untouched));
#ifndef _WIN32
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
  EXPECT_FALSE(fileIdentityOf(path("dangling").c_str(), untouched));
#endif
  EXPECT_FALSE(fileIdentityOf(nullptr, untouched));
  EXPECT_EQ(untouched.inode, 7u);
}

class FileLockTest : public TempFolderTest {};

#ifndef _WIN32  // fork
TEST_F(FileLockTest, ProcessesTakeTurns) {
  const std::string lockPath = path("settings.lock");
  // Each round the other side holds the lock first and leaves a mark just before it lets go;
  // the waiting side must find the mark once the lock is its own.
  for (const bool parentFirst : {true, false}) {
    SCOPED_TRACE(parentFirst ? "parent first" : "child first");
    std::remove(path("released").c_str());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();  // before any lock is held, or the child would share it
    ASSERT_GE(child, 0);
    const bool holdsFirst = (child != 0) == parentFirst;
    if (holdsFirst) {
      FileLock lock(lockPath.c_str());
      const bool held = lock.held() && write(ends[1], "h", 1) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      writeFile(path("released"), "");
      if (child == 0) _exit(held ? 0 : 1);
      EXPECT_TRUE(held);
    } else {
      char mark = 0;
      const bool told = read(ends[0], &mark, 1) == 1;
      FileLock lock(lockPath.c_str());
      const bool waited = told && lock.held() && exists(path("released"));
      if (child == 0) _exit(waited ? 0 : 1);
      EXPECT_TRUE(waited);
    }
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(exitCodeOf(child), 0);
  }
  EXPECT_EQ(modeOf(lockPath), S_IFREG | (0666 & ~currentUmask()));
  FileLock again(lockPath.c_str());  // free again once both have let go
  EXPECT_TRUE(again.held());
}
#endif

// Within one process too: the second object waits until the first has let go.
TEST_F(FileLockTest, ThreadsTakeTurns) {
  const std::string lockPath = path("\uC0AC\uC9C4.lock");
  std::promise<void> holding;
  std::thread first([&] {
    FileLock lock(lockPath.c_str());
    EXPECT_TRUE(lock.held());
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writeFile(path("released"), "");
  });
  holding.get_future().wait();
  {
    FileLock second(lockPath.c_str());
    EXPECT_TRUE(second.held());
    EXPECT_TRUE(exists(path("released")));
  }
  first.join();
}

TEST_F(FileLockTest, NoLockWithoutALockFile) {
  FileLock missingFolder(path("missing/settings.lock").c_str());
  EXPECT_FALSE(missingFolder.held());
  FileLock noPath(nullptr);
  EXPECT_FALSE(noPath.held());
  EXPECT_TRUE(entries().empty());
}

// ---- isolated work ----

// A sum over a parallel loop, as LibRaw's demosaicking runs one.
int64_t parallelSum() {
  int64_t sum = 0;
#pragma omp parallel for reduction(+ : sum) num_threads(4)
  for (int64_t i = 0; i < 1000000; ++i) sum += i;
  return sum;
}

bool sendText(const ResultSink& sink, const std::string& text) {
  return sink(text.data(), text.size());
}

// The works a child of this program may be asked for (a child on Windows is this program
// started again, and finds them by name).
const IsolatedWork echoWork{
    "echo", [](uint64_t, const unsigned char* input, size_t length, const ResultSink& sink) {
      return sink(input, length / 2) && sink(input + length / 2, length - length / 2);
    }};
const IsolatedWork numberWork{
    "number", [](uint64_t number, const unsigned char*, size_t, const ResultSink& sink) {
      return sendText(sink, std::to_string(number));
    }};
const IsolatedWork refusalWork{
    "refusal", [](uint64_t, const unsigned char* input, size_t length, const ResultSink& sink) {
      return sink(input, length) && false;
    }};
// The program's threads are not the child's: the child's loop must not wait for them.
const IsolatedWork parallelWork{"parallel",
                                [](uint64_t, const unsigned char*, size_t, const ResultSink& sink) {
                                  return sendText(sink, std::to_string(parallelSum()));
                                }};
const IsolatedWork crashWork{
    "crash", [](uint64_t, const unsigned char* input, size_t length, const ResultSink& sink) {
      sink(input, length / 2);
      return raise(SIGSEGV) == 0;
    }};
const bool worksKnown = registerIsolatedWork(echoWork) && registerIsolatedWork(numberWork) &&
                        registerIsolatedWork(refusalWork) && registerIsolatedWork(parallelWork) &&
                        registerIsolatedWork(crashWork);

TEST(IsolatedWork, TheResultComesBackWholeOrNotAtAll) {
  ASSERT_TRUE(worksKnown);
  const std::string large(1 << 20, 'x');  // more than a pipe holds at once
  const struct {
    const char* name;
    const char* work;
    uint64_t number;
    std::string input;
    uint64_t maxBytes;
    bool succeeds;
    std::string result;
  } cases[] = {
      {"pieces", "echo", 0, "abcde", 100, true, "abcde"},
      {"nothing", "echo", 0, "", 100, true, ""},
      {"a large result", "echo", 0, large, large.size(), true, large},
      {"one byte past the limit", "echo", 0, "abcde", 4, false, ""},
      {"the number", "number", 18446744073709551615u, "", 100, true, "18446744073709551615"},
      {"a refusal after a piece", "refusal", 0, "ab", 100, false, ""},
      {"a parallel loop after the program's own", "parallel", 0, "", 100, true, "499999500000"},
      {"a crash with half the result sent", "crash", 0, large, large.size(), false, ""},
      {"a work no one registered", "unknown", 0, "ab", 100, false, ""},
  };
  ASSERT_EQ(parallelSum(), 499999500000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> result{'o', 'l', 'd'};
    const auto* input = reinterpret_cast<const unsigned char*>(c.input.data());
    EXPECT_EQ(runIsolated(c.work, c.number, input, c.input.size(), c.maxBytes, result), c.succeeds);
    EXPECT_EQ(std::string(result.begin(), result.end()), c.result);
  }
}

// ---- text on a stream ----

// UTF-8 of one to four bytes a letter, a carriage return, a byte of no sequence.
const struct {
  const char* utf8;
  const wchar_t* shown;  // what a console shows for it
} consoleTexts[] = {
    {"Gr\u00F6\u00DFe.png", L"Gr\u00F6\u00DFe.png"},
    {"\uC0AC\uC9C4.png", L"\uC0AC\uC9C4.png"},
    {"\U0001F600 ok", L"\U0001F600 ok"},
    {"abc\rX", L"Xbc"},
    {"a\xFFz", L"a\uFFFDz"},
};

// A file, a pipe, a terminal on Linux: the bytes as they are, wherever the text is cut.
TEST(ConsoleText, AFileGetsTheBytesWhereverTheTextIsCut) {
  for (const auto& text : consoleTexts) {
    const std::string utf8 = text.utf8;
    for (size_t cut = 0; cut <= utf8.size(); ++cut) {
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(writeText(file, utf8.substr(0, cut)));
      EXPECT_TRUE(writeText(file, utf8.substr(cut)));
      std::rewind(file);
      std::string written(utf8.size() + 1, '\0');
      written.resize(std::fread(&written[0], 1, written.size(), file));
      std::fclose(file);
      EXPECT_EQ(written, utf8) << "cut at " << cut;
    }
  }
}

#ifdef _WIN32
// A stream on a new screen buffer of the process's console, the test's own, so that each
// case starts on an empty first row.
class ConsoleBuffer {
public:
  ConsoleBuffer() {
    handle_ = newScreenBuffer();
    // Started from a Unix shell, Wine gives the program a console without screen buffers:
    // a console of its own has them.
    if (handle_ == INVALID_HANDLE_VALUE && FreeConsole() && AllocConsole())
      handle_ = newScreenBuffer();
    if (handle_ == INVALID_HANDLE_VALUE) return;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle_), _O_WRONLY);
    stream_ = descriptor < 0 ? nullptr : _fdopen(descriptor, "w");
  }
  ~ConsoleBuffer() {
    if (stream_) std::fclose(stream_);  // closes the handle too
  }
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

  std::FILE* stream() const { return stream_; }

  // The first row, without the blanks after its text.
  std::wstring firstRow() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle_, &info)) return L"(no screen buffer)";
    std::wstring row(size_t(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(handle_, &row[0], DWORD(row.size()), COORD{0, 0}, &read);
    row.resize(read);
    return row.substr(0, row.find_last_not_of(L' ') + 1);
  }

private:
  static HANDLE newScreenBuffer() {
    return CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CONSOLE_TEXTMODE_BUFFER, nullptr);
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::FILE* stream_ = nullptr;
};

// The console shows the letters, not the bytes in its code page, wherever the text is cut.
TEST(ConsoleWindow, ShowsTheLettersWhereverTheTextIsCut) {
  for (const auto& text : consoleTexts) {
    const std::string utf8 = text.utf8;
    for (size_t cut = 0; cut <= utf8.size(); ++cut) {
      ConsoleBuffer console;
      ASSERT_NE(console.stream(), nullptr);
      EXPECT_TRUE(writeText(console.stream(), utf8.substr(0, cut)));
      EXPECT_TRUE(writeText(console.stream(), utf8.substr(cut)));
      EXPECT_EQ(console.firstRow(), text.shown) << "cut at " << cut;
    }
  }
}

// What the C runtime still holds for the console is shown before the text.
TEST(ConsoleWindow, BytesStillBufferedForTheConsoleComeFirst) {
  ConsoleBuffer console;
  ASSERT_NE(console.stream(), nullptr);
  std::setvbuf(console.stream(), nullptr, _IOFBF, 256);
  std::fputs("size: ", console.stream());
  EXPECT_TRUE(writeText(console.stream(), "Gr\u00F6\u00DFe"));
  EXPECT_EQ(console.firstRow(), L"size: Gr\u00F6\u00DFe");
}
#endif

}  // namespace
