// Opening files and asking about them by UTF-8 path, every file in binary mode: on Windows
// the names reach the system as UTF-16, which the C runtime's narrow calls would not do.
#pragma once

#include <cstdint>
#include <cstdio>

// fopen of the UTF-8 path, mode as for fopen; on Windows always binary.
std::FILE* openFile(const char* path, const char* mode);

struct FileStatus {
  bool regular = false;
  bool folder = false;
  uint64_t size = 0;
};

// What is at the UTF-8 path, links followed; false with errno set when nothing is found.
bool pathStatus(const char* path, FileStatus& status);
bool descriptorStatus(int descriptor, FileStatus& status);

// A descriptor for reading the file at the UTF-8 path whose opening never waits, should the
// name have come to stand for a FIFO or a device; -1 with errno set when it cannot be opened.
int openForReading(const char* path);
// Lets reads on a descriptor from openForReading wait for data again; false when it cannot.
bool waitingReads(int descriptor);

// A binary stream for reading the file at the UTF-8 path, only when it is a regular file (links
// followed): a FIFO would hold the opening and a device never end a read, so neither is
// waited on. Null with errno set (EISDIR for a folder, EINVAL for any other kind of file).
std::FILE* openRegularFile(const char* path);

// True when both streams are open on one and the same file.
bool sameOpenFile(std::FILE* first, std::FILE* second);

// A second name for the file at existing; false with errno set (EEXIST when it is taken).
bool linkFile(const char* existing, const char* newName);
bool removeFile(const char* path);
// A new folder at the UTF-8 path (its parent must exist); false with errno set (EEXIST when
// something is there already).
bool makeFolder(const char* path);
