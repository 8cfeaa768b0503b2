// Writing a whole file safely: links followed to the file they end at, other kinds of file
// written straight, regular files replaced by a complete, synced new file renamed over them.
#include "platform/safe_write.h"

#include "platform/paths.h"
#include "platform/safe_write_failure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

namespace {

using safewrite::Failure;

// As many links as the kernel itself follows in one path before it reports a loop.
constexpr int maxLinkHops = 40;
// The longest name a folder entry may have on the usual Linux file systems.
constexpr size_t maxNameBytes = 255;
constexpr char suffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint64_t suffixBase = sizeof suffixLetters - 1;
constexpr size_t suffixLength = 6;
// Enough attempts to step past the hidden names other writers hold at the same time.
constexpr int nameAttempts = 100;

// The hidden names that exist at the moment, for the signal handler to remove. Fixed arrays
// and lock-free flags, as the handler may read them at any moment, in any thread; the mutex
// only orders the writers among themselves.
constexpr int tempSlots = 64;
char tempNames[tempSlots][PATH_MAX];
std::atomic<bool> tempUsed[tempSlots];
std::mutex tempMutex;
std::condition_variable tempFreed;

void removeTempsAndDie(int signal) {
  for (int slot = 0; slot < tempSlots; ++slot) {
    if (tempUsed[slot].load(std::memory_order_acquire)) unlink(tempNames[slot]);
  }
  // SA_RESETHAND put the default action back: the signal ends the process as it would have.
  raise(signal);
}

// Only where nobody has claimed the signal, so the program's own handlers stay in charge.
void installTempRemoval() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
      struct sigaction removal {};
      removal.sa_handler = removeTempsAndDie;
      sigemptyset(&removal.sa_mask);
      removal.sa_flags = SA_RESETHAND;
      sigaction(signal, &removal, nullptr);
    }
  });
}

// Takes a slot for the name, waiting while every slot is in use.
int registerTemp(const std::string& path) {
  installTempRemoval();
  std::unique_lock<std::mutex> lock(tempMutex);
  for (;;) {
    for (int slot = 0; slot < tempSlots; ++slot) {
      if (tempUsed[slot].load(std::memory_order_relaxed)) continue;
      std::memcpy(tempNames[slot], path.c_str(), path.size() + 1);
      tempUsed[slot].store(true, std::memory_order_release);
      return slot;
    }
    tempFreed.wait(lock);
  }
}

void releaseTemp(int slot) {
  {
    std::lock_guard<std::mutex> lock(tempMutex);
    tempUsed[slot].store(false, std::memory_order_release);
  }
  tempFreed.notify_one();
}

// The file a chain of symbolic links ends at, relative targets taken from the folder of the
// link that holds them; path itself when it is no link. Empty for a chain that never ends.
std::string finalTarget(const char* path) {
  std::string current = path;
  for (int hop = 0; hop <= maxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target);
    // No link, or nothing there: this is the name to write (a later step reports what fails).
    if (length < 0) return current;
    if (static_cast<size_t>(length) == sizeof target) return {};
    const std::string link(target, static_cast<size_t>(length));
    current = link[0] == '/' ? link : current.substr(0, nameStart(current)) + link;
  }
  return {};
}

// The regular file (or missing one) to replace, links resolved, with what it is now.
struct Target {
  std::string path;
  size_t name = 0;  // where the file's own name starts in path
  bool exists = false;
  struct stat info {};

  std::string folder() const { return name == 0 ? "." : path.substr(0, name); }
};

// ".NAME.XXXXXX" beside the target, NAME cut at a character boundary so that the whole name
// fits in a folder entry whatever the length of NAME.
std::string hiddenName(const Target& target) {
  const std::string name = target.path.substr(target.name);
  size_t keep = std::min(name.size(), maxNameBytes - 2 - suffixLength);
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string hidden = target.path.substr(0, target.name) + "." + name.substr(0, keep) + ".";
  std::random_device random;
  uint64_t bits = (static_cast<uint64_t>(random()) << 32) | random();
  for (size_t i = 0; i < suffixLength; ++i, bits /= suffixBase) {
    hidden += suffixLetters[bits % suffixBase];
  }
  return hidden;
}

// The new file while it is written: its stream and, once it has one, its hidden name with
// the signal handler's slot.
struct NewFile {
  std::FILE* stream = nullptr;
  std::string tempPath;
  int slot = -1;

  bool named() const { return slot >= 0; }
};

// Makes an entry under a fresh hidden name beside the target with make (false with errno set
// when it fails), stepping past names that are taken. The name is registered before the entry
// exists, so that a signal at any moment finds it.
template <typename Make>
bool claimHiddenName(const Target& target, NewFile& file, const Make& make) {
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    file.tempPath = hiddenName(target);
    if (file.tempPath.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    file.slot = registerTemp(file.tempPath);
    if (make(file.tempPath.c_str())) return true;
    const int error = errno;
    releaseTemp(file.slot);
    file.slot = -1;
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

std::string procPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// An unnamed file in the folder, which vanishes with the process until it is linked in. -1
// with errno set when it cannot be made; EOPNOTSUPP also where no /proc could link it in,
// which is found out before any content is spent on it.
int openUnnamed(const std::string& folder) {
  const int descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor < 0) return -1;
  if (access(procPath(descriptor).c_str(), F_OK) == 0) return descriptor;
  close(descriptor);
  errno = EOPNOTSUPP;
  return -1;
}

// What a kernel or file system without unnamed files reports for them.
bool noUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

int createHidden(const Target& target, NewFile& file) {
  int descriptor = -1;
  claimHiddenName(target, file, [&](const char* name) {
    descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return descriptor >= 0;
  });
  return descriptor;
}

void discardName(NewFile& file) {
  if (!file.named()) return;
  unlink(file.tempPath.c_str());
  releaseTemp(file.slot);
  file.slot = -1;
}

bool openNewFile(const Target& target, bool unnamedAllowed, NewFile& file, Failure& failure) {
  int descriptor = -1;
  if (unnamedAllowed) {
    descriptor = openUnnamed(target.folder());
    if (descriptor < 0 && !noUnnamedFiles(errno)) return failure.system(errno);
  }
  if (descriptor < 0) descriptor = createHidden(target, file);
  if (descriptor < 0) return failure.system(errno);
  file.stream = fdopen(descriptor, "wb");
  if (file.stream) return true;
  failure.system(errno);
  close(descriptor);
  discardName(file);
  return false;
}

// The owner first, since changing it clears the set-user-ID and set-group-ID bits.
bool keepAttributes(int descriptor, const Target& target) {
  if (!target.exists) return true;
  if (fchown(descriptor, target.info.st_uid, target.info.st_gid) != 0) {
    // Only root may give a file away: for anyone else the new file stays the writer's.
  }
  return fchmod(descriptor, target.info.st_mode & 07777) == 0;
}

// What the stream's buffer holds reaches the file here, so a full disk often shows first here.
bool flushed(std::FILE* stream, Failure& failure) {
  if (std::fflush(stream) != 0) return failure.system(errno);
  // A write failed earlier without the content noticing: its error is long gone.
  if (std::ferror(stream)) return failure.system(EIO);
  return true;
}

bool fillNewFile(NewFile& file, const Target& target, const FileContent& content,
                 Failure& failure) {
  const int descriptor = fileno(file.stream);
  if (!content(file.stream)) return failure.content(file.stream);
  if (!flushed(file.stream, failure)) return false;
  if (!keepAttributes(descriptor, target) || fsync(descriptor) != 0) return failure.system(errno);
  return true;
}

bool linkIn(NewFile& file, const Target& target) {
  const std::string source = procPath(fileno(file.stream));
  return claimHiddenName(target, file, [&](const char* name) {
    return linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
  });
}

// Gives a filled file its hidden name when it has none yet, closes it and renames it over the
// target. Whatever happens the hidden name is gone afterwards.
bool putInPlace(NewFile& file, const Target& target, bool filled, Failure& failure) {
  bool placed = filled && (file.named() || linkIn(file, target) || failure.system(errno));
  placed = (std::fclose(file.stream) == 0 || failure.system(errno)) && placed;
  placed = placed &&
           (std::rename(file.tempPath.c_str(), target.path.c_str()) == 0 || failure.system(errno));
  if (!placed) {
    discardName(file);
    return false;
  }
  releaseTemp(file.slot);
  return true;
}

// Makes the rename itself durable. The new file is in place already, so a folder that cannot
// be synced changes nothing about the outcome.
void syncFolder(const Target& target) {
  const int descriptor = open(target.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

bool replaceFile(const Target& target, const FileContent& content, bool unnamedAllowed,
                 Failure& failure) {
  NewFile file;
  if (!openNewFile(target, unnamedAllowed, file, failure)) return false;
  const bool filled = fillNewFile(file, target, content, failure);
  if (!putInPlace(file, target, filled, failure)) return false;
  syncFolder(target);
  return true;
}

bool writeStraight(const char* path, const FileContent& content, Failure& failure) {
  const int descriptor = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return failure.system(errno);
  std::FILE* stream = fdopen(descriptor, "wb");
  if (!stream) {
    failure.system(errno);
    close(descriptor);
    return false;
  }
  const bool written = (content(stream) || failure.content(stream)) && flushed(stream, failure);
  return (std::fclose(stream) == 0 || failure.system(errno)) && written;
}

bool writeThrough(const char* path, const FileContent& content, bool unnamedAllowed,
                  Failure& failure) {
  if (!path || !*path) return failure.system(ENOENT);
  if (!content) return failure.content();
  Target target;
  // The kernel's view of the path, magic links such as /proc/self/fd/1 included.
  target.exists = stat(path, &target.info) == 0;
  if (!target.exists && errno != ENOENT) return failure.system(errno);
  if (target.exists && !S_ISREG(target.info.st_mode)) return writeStraight(path, content, failure);
  target.path = finalTarget(path);
  target.name = nameStart(target.path);
  if (target.path.empty()) return failure.system(ELOOP);                 // a chain that never ends
  if (target.name == target.path.size()) return failure.system(EISDIR);  // a folder's name
  return replaceFile(target, content, unnamedAllowed, failure);
}

bool writeWithReason(const char* path, const FileContent& content, bool unnamedAllowed,
                     std::string* reason = nullptr) {
  Failure failure;
  const bool written = writeThrough(path, content, unnamedAllowed, failure);
  if (reason) *reason = failure.error ? std::strerror(failure.error) : "";
  return written;
}

}  // namespace

bool writeFileSafely(const char* path, const FileContent& content) {
  return writeWithReason(path, content, true);
}

bool writeFileSafely(const char* path, const FileContent& content, std::string& reason) {
  return writeWithReason(path, content, true, &reason);
}

namespace detail {
bool writeFileThroughNamedTemp(const char* path, const FileContent& content) {
  return writeWithReason(path, content, false);
}

bool writeFileThroughNamedTemp(const char* path, const FileContent& content, std::string& reason) {
  return writeWithReason(path, content, false, &reason);
}
}  // namespace detail
