// The identity of a file on Windows: the volume serial number and the file index, which the
// C runtime's st_ino (always 0) does not give; links and junctions are followed.
#include "platform/file_identity.h"

#include "platform/win32.h"

bool fileIdentityOf(const char* path, FileIdentity& identity) {
  if (!path) return false;
  // Backup semantics let a folder be opened too; no access right is needed for the index.
  const HANDLE handle =
      CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = handleIdentity(handle, identity);
  CloseHandle(handle);
  return known;
}
