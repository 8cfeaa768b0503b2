// Files for the INI engine and settings store tests: a private temporary folder per test,
// whole-file reads and writes, and the identity that tells a rewritten file from a kept one.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brivane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }

  std::string folder;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                 static_cast<long>(bytes.size()));
}

inline bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The inode changes when a new file is renamed over the old one; the time stamp changes with
// any write.
struct FileIdentity {
  ino_t inode = 0;
  long long modified = 0;
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && modified == other.modified;
  }
};

inline FileIdentity identity(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// Moves the time stamp into the past, so that a write within the same clock tick shows.
inline void ageFile(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) -
                                             std::chrono::hours(24));
}
