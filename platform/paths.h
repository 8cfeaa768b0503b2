// How paths split into folder and name on the system the program runs on: Windows takes
// '\' as well as '/' (and a drive's colon), Linux '/' alone; new names join with the preferred one.
#pragma once

#include <string>

#ifdef _WIN32
constexpr char preferredSeparator = '\\';
#else
constexpr char preferredSeparator = '/';
#endif

constexpr bool isFolderSeparator(char c) {
  return c == '/' || (preferredSeparator == '\\' && c == '\\');
}

// Where the last name of the path begins: after its last separator, or after a drive such as
// "C:" on Windows, whose "C:photo.png" names a file in that drive's current folder; 0 for a bare
// name.
inline size_t nameStart(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (isFolderSeparator(c) || (preferredSeparator == '\\' && c == ':' && i == 2)) return i;
  }
  return 0;
}

// The name inside the folder, joined with the separator the folder already uses, else the
// preferred one; nothing is added after a folder that ends with a separator or a drive.
inline std::string pathInFolder(const std::string& folder, const std::string& name) {
  const size_t start = nameStart(folder);
  if (start == folder.size()) return folder + name;
  const char used =
      start > 0 && isFolderSeparator(folder[start - 1]) ? folder[start - 1] : preferredSeparator;
  return folder + used + name;
}
