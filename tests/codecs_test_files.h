// Shared by the picture-file and command-line tool tests: a private temporary folder with
// byte-exact file helpers, every name UTF-8 as the program's own paths are.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testfiles {

using Bytes = std::vector<unsigned char>;

const std::string dataDir = std::string(BRIVANE_TEST_DATA) + "/codecs/";

// The UTF-8 name as a path: on Windows a narrow std::string would be taken in the ANSI code page.
inline std::filesystem::path pathOf(const std::string& name) {
  return std::filesystem::u8path(name);
}

inline Bytes readFile(const std::string& file) {
  std::ifstream in(pathOf(file), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The path in the form Windows takes past 260 characters, with the \\?\ prefix that MinGW's
// library calls do not add themselves; unchanged on Linux.
inline std::filesystem::path longForm(const std::filesystem::path& path) {
#ifdef _WIN32
  return L"\\\\?\\" + std::filesystem::absolute(path).make_preferred().wstring();
#else
  return path;
#endif
}

struct Entry {
  std::string name;  // UTF-8
  bool folder;
};

// What the folder holds. On Windows through the system's own calls in the long form: MinGW's
// directory_iterator and remove_all fail past 260 characters.
inline std::vector<Entry> folderEntries(const std::filesystem::path& folder) {
  std::vector<Entry> found;
#ifdef _WIN32
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW((longForm(folder) / L"*").c_str(), &data);
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &data)) {
    const std::wstring name = data.cFileName;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (name != L"." && name != L"..") found.push_back({std::filesystem::path(name).u8string(), folder});
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
#else
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found.push_back({entry.path().filename().u8string(), entry.is_directory() && !entry.is_symlink()});
#endif
  return found;
}

// Removes the folder and everything in it.
inline void removeTree(const std::filesystem::path& folder) {
#ifdef _WIN32
  for (const Entry& entry : folderEntries(folder)) {
    const std::filesystem::path inside = folder / pathOf(entry.name);
    if (entry.folder) removeTree(inside);
    else DeleteFileW(longForm(inside).c_str());
  }
  RemoveDirectoryW(longForm(folder).c_str());
#else
  std::filesystem::remove_all(folder);
#endif
}

// A file of that size that begins like a PNG, its other blocks never written, so that on
// Linux the size costs no disk.
inline std::string sparseFile(const std::string& file, uint64_t size) {
  std::ofstream(pathOf(file), std::ios::binary).write("\x89PNG", 4);
#ifdef _WIN32  // MinGW's resize_file takes the size through 32 bits
  const HANDLE handle = CreateFileW(pathOf(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  EXPECT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle));
  CloseHandle(handle);
#else
  std::filesystem::resize_file(pathOf(file), size);
#endif
  return file;
}

// Sets BRIVANE_MEMORY_MB, or removes it for null; the Windows C runtime removes a variable
// set to an empty value, which the budget takes as no value all the same.
inline void setBudgetVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("BRIVANE_MEMORY_MB", value ? value : "");
#else
  if (value) setenv("BRIVANE_MEMORY_MB", value, 1);
  else unsetenv("BRIVANE_MEMORY_MB");
#endif
}

class TempFolder : public testing::Test {
protected:
  // A random name, taken when create_directory finds it free: there is no mkdtemp on Windows.
  void SetUp() override {
    std::random_device random;
    do {
      dir = std::filesystem::temp_directory_path() / ("brivane-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir));
  }
  void TearDown() override { removeTree(dir); }

  // In the system's own form: on Windows every separator a backslash, as the tool writes them.
  std::string path(const std::string& name) const {
    return (dir / pathOf(name)).make_preferred().u8string();
  }

  std::string write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(pathOf(path(name)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path(name);
  }

  static Bytes read(const std::string& file) { return readFile(file); }

  // The name inside nested folders (made here) that take the whole path past 260
  // characters, where Windows paths need their long form.
  std::string deepName(const std::string& name) const {
    std::string folders;
    while (path(folders).size() < 280) folders += std::string(40, 'd') + "/";
    std::filesystem::create_directories(pathOf(path(folders)));
    return folders + name;
  }

  // The names in a folder below this one (the folder itself by default), sorted.
  std::vector<std::string> entries(const std::string& below = "") const {
    std::vector<std::string> names;
    for (const Entry& entry : folderEntries(dir / pathOf(below))) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir;
};

// PNG files put together chunk by chunk, for files no encoder would write.
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline Bytes pngSignature() {
  return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
}

inline Bytes big32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Length, type, data and the CRC of type and data.
inline Bytes pngChunk(const char* type, const Bytes& data) {
  const Bytes name(type, type + 4);
  Bytes chunk;
  chunk.reserve(12 + data.size());
  append(chunk, big32(uint32_t(data.size())));
  append(chunk, name);
  append(chunk, data);
  append(chunk, big32(uint32_t(crc32(crc32(0, name.data(), 4), data.data(), uInt(data.size())))));
  return chunk;
}

// An 8-bit PNG: IHDR, the chunks given as they are, one IDAT of the zlib data, IEND.
inline Bytes pngOf(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& beforeData,
                   const Bytes& zlibData) {
  Bytes header = big32(width);
  append(header, big32(height));
  append(header, {8, colourType, 0, 0, 0});
  Bytes file = pngSignature();
  append(file, pngChunk("IHDR", header));
  append(file, beforeData);
  append(file, pngChunk("IDAT", zlibData));
  append(file, pngChunk("IEND", {}));
  return file;
}

// RGB whose tRNS makes it RGBA: 23171² × 4 bytes is just past what any picture may hold.
inline Bytes transparentRgbPng() {
  const Bytes zeros(100, 0);
  uLongf size = compressBound(uLong(zeros.size()));
  Bytes packed(size);
  compress(packed.data(), &size, zeros.data(), uLong(zeros.size()));
  packed.resize(size);
  return pngOf(23171, 23171, PNG_COLOR_TYPE_RGB, pngChunk("tRNS", Bytes(6, 0)), packed);
}

}  // namespace testfiles
