// The fuzz targets' private scratch folder for the files they write, removed at exit,
// and the one way they write a file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// Kept on the heap and never freed: the exit handler that removes the folder runs after
// the destructors of statics that were still being built when it was registered.
inline const std::string*& scratchFolderName() {
  static const std::string* name = nullptr;
  return name;
}

inline void removeScratchFolder() {
  std::error_code ignored;
  if (scratchFolderName()) std::filesystem::remove_all(*scratchFolderName(), ignored);
}

// Every run rewrites a file, so a memory file system keeps that from waiting on the disk;
// TMPDIR wins so that a calling script can tidy up after a crash.
inline const std::string& scratchFolder() {
  if (!scratchFolderName()) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp                     ? tmp
                             : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
    std::string pattern = base + "/brivane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    scratchFolderName() = new std::string(pattern);
    std::atexit(removeScratchFolder);
  }
  return *scratchFolderName();
}

inline void writeFile(const std::string& path, const void* bytes, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(bytes, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

}  // namespace fuzzsupport
