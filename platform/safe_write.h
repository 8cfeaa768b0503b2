// Writing a whole file so that nothing is lost: the old file or the complete new one,
// never a mix, with its link, permissions and owner kept and no stray temporary file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Receives the open binary stream and writes the whole content; false on its own failure.
using FileContent = std::function<bool(std::FILE* file)>;

// Writes the file at the UTF-8 path with content, which runs at most once. A symbolic link
// (a chain of them, or one whose target is missing) is written through to the file it ends
// at and stays a link; what is not a regular file (a device, a FIFO, a terminal, the pipe
// behind /proc/self/fd/1) is written straight. A regular file is replaced in one step by a
// complete, synced new file that keeps the old one's permission bits (and owner, where the
// writer may set it); a new file gets 0666 less the umask. The new file is unnamed while it
// is written, so a crash leaves nothing behind; where the file system has no unnamed files it
// has a hidden name beside the target, removed on every failure and on SIGINT or SIGTERM.
// True when all of the content is in place; on false a regular file holds what it held
// before and its folder has no new entry. Safe to call from several threads at once.
bool writeFileSafely(const char* path, const FileContent& content);
// The same, and on false reason gets the first failure's system error in strerror's words
// ("No space left on device"): errno where a step of its own failed, or as a content that
// failed on a write of its stream left it; empty when the content failed without one.
bool writeFileSafely(const char* path, const FileContent& content, std::string& reason);

namespace detail {
// writeFileSafely as it goes on a file system without unnamed files: the new file has its
// hidden name from the start. Open to the tests, which have no such file system at hand.
bool writeFileThroughNamedTemp(const char* path, const FileContent& content);
bool writeFileThroughNamedTemp(const char* path, const FileContent& content, std::string& reason);
}  // namespace detail
