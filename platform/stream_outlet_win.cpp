// The outlet on Windows, which has no path for a descriptor: a file of the writer's own in
// the temporary folder, copied into the stream at the end and removed whatever happens.
#include "platform/stream_outlet.h"

#include "platform/file_open.h"
#include "platform/win32.h"

#include <random>

StreamOutlet::StreamOutlet(std::FILE* stream) : stream_(stream) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return;
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "brivane-cli-%08x%08x.tmp", unsigned(random()),
                unsigned(random()));
  path_ = utf8Text(folder) + name;
}

bool StreamOutlet::finish() {
  if (finished_) return copied_;
  finished_ = true;
  if (path_.empty()) return copied_ = false;
  std::FILE* file = openFile(path_.c_str(), "rb");
  copied_ = file != nullptr;
  char chunk[65536];
  size_t n = 0;
  while (copied_ && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    copied_ = std::fwrite(chunk, 1, n, stream_) == n;
  if (file) {
    copied_ = copied_ && !std::ferror(file);
    std::fclose(file);
  }
  copied_ = std::fflush(stream_) == 0 && copied_;
  return copied_;
}

// A writer that failed leaves nothing for the stream: the file is only removed.
StreamOutlet::~StreamOutlet() {
  if (!path_.empty()) removeFile(path_.c_str());
}
