// Files for the file-writing, INI engine and settings store tests: a private temporary folder
// per test with its list of entries, whole-file reads and writes, the stamp that tells a
// rewritten file from a kept one, and child processes that write at once or on a full disk.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/file_identity.h"
#else
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class TempFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
#ifdef _WIN32
    // The C runtime has no mkdtemp: a random name is taken when create_directory finds it free.
    std::random_device random;
    do {
      folder = (std::filesystem::temp_directory_path() /
                ("brivane-settings-" + std::to_string(random())))
                   .string();
    } while (!std::filesystem::create_directory(folder));
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brivane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
#endif
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }

  // Everything under the folder (or one of its subfolders) as paths relative to it, sorted,
  // hidden names included and links not followed.
  std::vector<std::string> entries(const std::string& subfolder = "") const {
    const std::filesystem::path base = folder + "/" + subfolder;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      names.push_back(entry.path().lexically_relative(base).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<long>(bytes.size()));
}

inline bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The inode changes when a new file is renamed over the old one; the time stamp changes with
// any write.
struct FileStamp {
  uint64_t inode = 0;
  long long modified = 0;
  bool operator==(const FileStamp& other) const {
    return inode == other.inode && modified == other.modified;
  }
};

#ifdef _WIN32
// The C runtime's st_ino is always 0 there; the file index stands in for the inode.
inline FileStamp stamp(const std::string& path) {
  FileIdentity identity;
  fileIdentityOf(path.c_str(), identity);
  std::error_code error;
  return {identity.inode, std::filesystem::last_write_time(path, error).time_since_epoch().count()};
}
#else
inline FileStamp stamp(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}
#endif

// Moves the time stamp into the past, so that a write within the same clock tick shows.
inline void ageFile(const std::string& path) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(24));
}

#ifndef _WIN32
// The child's exit code once it has ended; -1 when it did not exit by itself.
inline int exitCodeOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs body in a child process whose files may grow to at most bytes, so writes fail as on a
// full disk, and gives its exit code; the test program keeps its own limits.
inline int exitCodeOnFullDisk(rlim_t bytes, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body());
  }
  return exitCodeOf(child);
}

// Starts body(0) to body(count - 1) in child processes that all begin at the same moment,
// each exiting with what its body returns.
inline std::vector<pid_t> startTogether(int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  int start[2];
  if (pipe(start) != 0) return children;
  for (int index = 0; index < count; ++index) {
    const pid_t child = fork();
    if (child == 0) {
      close(start[1]);
      char go = 0;
      _exit(read(start[0], &go, 1) == 0 ? body(index) : 100);  // the pipe closing is the start
    }
    if (child > 0) children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  return children;
}
#endif
