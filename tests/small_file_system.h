// For the tests of failed writes: a small file system of their own, full after a few
// megabytes or read-only, where the tests may mount one.
#pragma once

#ifndef _WIN32  // Windows has no tmpfs

#include <filesystem>
#include <string>

#include <sys/mount.h>

namespace testfiles {

// A tmpfs of a few megabytes mounted on the folder (made here) for one scope, to fill up or,
// mounted read-only, to refuse every write; mounted() is false where the tests may not
// mount (not root, or a container without the right), and then the folder is a plain one.
class SmallFileSystem {
public:
  SmallFileSystem(const std::filesystem::path& folder, const char* size, bool readOnly = false)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = std::string("size=") + size + ",mode=0777";
    mounted_ = mount("brivane-test", folder.c_str(), "tmpfs",
                     MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace testfiles

#endif
