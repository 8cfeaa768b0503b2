// How paths split into folder and name on the system the program runs on: Windows takes
// '\' as well as '/' (and a drive's colon), Linux '/' alone; new names join with the preferred one.
#pragma once

#include <string>

#ifdef _WIN32
constexpr char preferredSeparator = '\\';
#else
constexpr char preferredSeparator = '/';
#endif

// For the UTF-8 paths of the program and the UTF-16 ones of the Windows calls alike.
template <class Char>
constexpr bool isFolderSeparator(Char c) {
  return c == Char('/') || (preferredSeparator == '\\' && c == Char('\\'));
}

// Where the last name of the path begins: after its last separator, or after a drive such as
// "C:" on Windows, whose "C:photo.png" names a file in that drive's current folder; 0 for a bare
// name.
template <class Char>
size_t nameStart(const std::basic_string<Char>& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const Char c = path[i - 1];
    if (isFolderSeparator(c) || (preferredSeparator == '\\' && c == Char(':') && i == 2)) return i;
  }
  return 0;
}

// The part after the last folder separator, or the whole path when it holds none.
inline std::string fileNameOf(const std::string& path) { return path.substr(nameStart(path)); }

// The file name up to its last full stop, or the whole name when it holds none.
inline std::string stemOf(const std::string& fileName) {
  return fileName.substr(0, fileName.rfind('.'));
}

// The part before the last folder separator (the root itself for a file in a root
// folder), or the whole path when it holds none.
inline std::string folderOf(const std::string& path) {
  const size_t start = nameStart(path);
  if (start == 0) return path;
  // A file in a root folder ("/", "C:\\") keeps the root as its folder, not an empty text
  // or a bare drive.
  const size_t end = start - 1;
  if (end == 0 || path[end - 1] == ':' || !isFolderSeparator(path[end]))
    return path.substr(0, start);
  return path.substr(0, end);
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
