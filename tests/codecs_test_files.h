// Shared by the picture-file and command-line tool tests: a private temporary folder with
// byte-exact file helpers, and the leak checker's pass over the toolkit's PNG reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

// The toolkit's PNG reader loses its row table when libpng gives up on broken data; that
// small leak is the toolkit's own, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:Fl_PNG_Image::load_png_\n";
}

namespace testfiles {

using Bytes = std::vector<unsigned char>;

const std::string dataDir = std::string(BRIVANE_TEST_DATA) + "/codecs/";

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

  static Bytes read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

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

}  // namespace testfiles
