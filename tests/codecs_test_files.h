// Shared by the picture-file and command-line tool tests: a private temporary folder with
// byte-exact file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>
#include <stdlib.h>
#include <zlib.h>

namespace testfiles {

using Bytes = std::vector<unsigned char>;

const std::string dataDir = std::string(BRIVANE_TEST_DATA) + "/codecs/";

inline Bytes readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class TempFolder : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/brivane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  std::string write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path(name);
  }

  static Bytes read(const std::string& file) { return readFile(file); }

  // The names in a folder below this one (the folder itself by default), sorted.
  std::vector<std::string> entries(const std::string& below = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / below))
      names.push_back(entry.path().filename());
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
