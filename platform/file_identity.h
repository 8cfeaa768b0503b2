// Telling whether two paths name the same file, whatever the names: by the file system's
// own identity of the file (device and inode), through links.
#pragma once

#include <cstdint>

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The identity of what the UTF-8 path names, links followed; false when nothing is there.
bool fileIdentityOf(const char* path, FileIdentity& identity);
