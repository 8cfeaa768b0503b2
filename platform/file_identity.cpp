// The identity of a file as the file system keeps it: the device it lives on and its inode
// there, which every name, hard link and symbolic link of the file shares.
#include "platform/file_identity.h"

#include <sys/stat.h>

bool fileIdentityOf(const char* path, FileIdentity& identity) {
  struct stat info {};
  if (!path || stat(path, &info) != 0) return false;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  return true;
}
