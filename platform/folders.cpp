// The user's folders on Linux: environment look-ups for the settings base and the home
// folder, and the POSIX existence test and folder creation.
#include "platform/folders.h"

#include <sys/stat.h>

#include <cstdlib>

// A variable set to the empty text counts as set, as the Windows variables do.
std::string localAppDataDir() {
  if (const char* localAppData = std::getenv("LOCALAPPDATA")) return localAppData;
  // The XDG rules ignore an empty or relative configuration folder.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::string();
  return std::string(home) + folderSeparator + ".config";
}

std::string userHomeDir() {
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  const char* home = std::getenv("HOME");
  return home ? home : std::string();
}

bool pathExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

// Missing parents are made too: on Windows the application-data folder always exists,
// but a fresh Linux account may have no ~/.config yet, and the settings would never be kept.
bool createFolder(const char* path) {
  const std::string full(path);
  for (size_t slash = full.find(folderSeparator, 1); slash != std::string::npos;
       slash = full.find(folderSeparator, slash + 1)) {
    const std::string parent = full.substr(0, slash);
    if (!pathExists(parent.c_str())) mkdir(parent.c_str(), 0777);
  }
  return mkdir(path, 0777) == 0;
}
