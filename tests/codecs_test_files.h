// Shared by the picture-file and command-line tool tests: a private temporary folder with
// byte-exact file helpers, every name UTF-8 as the program's own paths are.
#pragma once

#include "codecs/embedded_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
#else
#include <omp.h>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (name != L"." && name != L"..")
      found.push_back({std::filesystem::path(name).u8string(), isFolder});
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
#else
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found.push_back(
        {entry.path().filename().u8string(), entry.is_directory() && !entry.is_symlink()});
#endif
  return found;
}

// Removes the folder and everything in it.
inline void removeTree(const std::filesystem::path& folder) {
#ifdef _WIN32
  for (const Entry& entry : folderEntries(folder)) {
    const std::filesystem::path inside = folder / pathOf(entry.name);
    if (entry.folder)
      removeTree(inside);
    else
      DeleteFileW(longForm(inside).c_str());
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
  const HANDLE handle =
      CreateFileW(pathOf(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  EXPECT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle));
  CloseHandle(handle);
#else
  std::filesystem::resize_file(pathOf(file), size);
#endif
  return file;
}

// Sets the environment variable, or removes it for null; the Windows C runtime removes a
// variable set to an empty value.
inline void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Sets BRIVANE_MEMORY_MB, or removes it for null; the budget takes an empty value (which
// Windows cannot set) as no value all the same.
inline void setBudgetVariable(const char* value) { setVariable("BRIVANE_MEMORY_MB", value); }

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

inline Bytes pngSignature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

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
  // zlib's crc32 of a null buffer is 0 whatever came before: an empty chunk (IEND) adds nothing.
  const uLong crc = crc32(0, name.data(), 4);
  append(chunk, big32(uint32_t(data.empty() ? crc : crc32(crc, data.data(), uInt(data.size())))));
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

// The camera data a photo brings, as the TIFF structure of an EXIF block (big-endian): Make
// and Model in the first directory, DateTimeOriginal in the EXIF directory it points to.
const char cameraMake[] = "Testmaker";
const char cameraModel[] = "T1";
const char cameraTime[] = "2024:05:06 07:08:09";

inline Bytes cameraExif() {
  const auto big16 = [](Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  };
  const auto entry = [&](Bytes& out, uint32_t tag, uint32_t type, uint32_t count,
                         const Bytes& value) {
    big16(out, tag);
    big16(out, type);
    append(out, big32(count));
    append(out, value);
  };
  const uint32_t exifDirectory = 8 + 2 + 3 * 12 + 4, makeAt = exifDirectory + 2 + 12 + 4;
  const uint32_t timeAt = makeAt + sizeof cameraMake;
  Bytes tiff{'M', 'M', 0, 42};
  append(tiff, big32(8));
  big16(tiff, 3);
  entry(tiff, 0x010F, 2, sizeof cameraMake, big32(makeAt));
  Bytes model(cameraModel, cameraModel + sizeof cameraModel);
  model.resize(4);  // values of up to 4 bytes stand in the entry itself
  entry(tiff, 0x0110, 2, sizeof cameraModel, model);
  entry(tiff, 0x8769, 4, 1, big32(exifDirectory));
  append(tiff, big32(0));
  big16(tiff, 1);
  entry(tiff, 0x9003, 2, sizeof cameraTime, big32(timeAt));
  append(tiff, big32(0));
  append(tiff, Bytes(cameraMake, cameraMake + sizeof cameraMake));
  append(tiff, Bytes(cameraTime, cameraTime + sizeof cameraTime));
  return tiff;
}

// Metadata for the writers that holds the camera data alone.
inline EmbeddedData metadataOf(const Bytes& exif) {
  EmbeddedData metadata;
  metadata.exif = exif;
  return metadata;
}

// A save of that many steps (stripes or rows) and the reports it must give.
struct ProgressCase {
  int steps;
  size_t reports;
  const char* last;
};

// The texts a writer reported: 0.00 % first, then rising, as many as wanted, ending at last.
inline void expectProgressTexts(const std::vector<std::string>& texts, const ProgressCase& c) {
  ASSERT_EQ(texts.size(), c.reports);
  EXPECT_EQ(texts.front(), "Saving in progress ... ( 0.00 % )");
  EXPECT_EQ(texts.back(), c.last);
  const auto percent = [](const std::string& text) {
    return std::atof(text.c_str() + text.find('(') + 1);
  };
  for (size_t i = 1; i < texts.size(); ++i)
    EXPECT_LT(percent(texts[i - 1]), percent(texts[i])) << texts[i];
}

#ifndef _WIN32  // the tools and the file size limit are not beside the Windows build
inline bool hasTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// What the shell command prints, or empty when it cannot run.
inline std::string commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// exiftool, where it is installed, finds cameraExif's tags in the file.
inline void expectCameraTagsRead(const std::string& file) {
  if (!hasTool("exiftool")) return;
  EXPECT_EQ(commandOutput("exiftool -s3 -Make -Model -DateTimeOriginal '" + file + "'"),
            std::string(cameraMake) + "\n" + cameraModel + "\n" + cameraTime + "\n");
}

// Whether write() reported success in a child process whose files may not grow past
// limit bytes, so that writes fail as on a full disk; the test program keeps its own limits.
// A child that did not end normally counts as a success, so a crash fails the test too.
inline bool succeedsUnderFileLimit(const std::function<bool()>& write, rlim_t limit) {
  const pid_t child = fork();
  if (child < 0) return true;
  if (child == 0) {
    omp_set_num_threads(1);  // the parent's OpenMP threads are not in the child
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileLimit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileLimit);
    _exit(write() ? 1 : 0);
  }
  int status = 0;
  return waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}
#endif

}  // namespace testfiles
