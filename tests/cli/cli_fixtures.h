// Shared by the command-line tool tests: the tool run in process or as the real program, the
// folder of test pictures each case starts from, and the shell and signatures cases look for.
#pragma once

#include "tools/cli/cli.h"

#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "tonemap/operators.h"
#include "tests/codecs_test_files.h"
#include "tests/picture_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace clifixtures {

namespace fs = std::filesystem;
using testfiles::Bytes;
using testfiles::dataDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string contentOf(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[1024];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

// The tool in process, with standard input holding input.
inline Outcome runTool(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "brivane-cli");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome result;
  result.status = runCli(int(argv.size()), argv.data(), in, out, err);
  std::fclose(in);
  result.out = contentOf(out);
  result.err = contentOf(err);
  return result;
}

inline Fl_RGB_Image* load(const std::string& path) {
  const PictureFile file = readPictureFile(path.c_str());
  return file.status == readOk ? decodePicture(file.type, file.bytes.get(), file.length) : nullptr;
}

// A 4 × 3 picture with a distinct colour in every pixel, so turns and mix-ups show.
inline Fl_RGB_Image* patterned() {
  Fl_RGB_Image* picture = newPicture(4, 3, 3);
  unsigned char* p = mutablePixelsOf(picture);
  for (unsigned i = 0; i < 4 * 3 * 3; ++i) p[i] = static_cast<unsigned char>(20 + i * 19 % 211);
  return picture;
}

inline void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A bottom-up 24-bit bitmap of the picture.
inline Bytes bmpOf(const Fl_RGB_Image* picture) {
  const int w = picture->w();
  const int h = picture->h();
  const int stride = (w * 3 + 3) / 4 * 4;
  Bytes out{'B', 'M'};
  put32(out, uint32_t(54 + stride * h));
  put32(out, 0);
  put32(out, 54);
  for (uint32_t v : {40u, uint32_t(w), uint32_t(h), 1u | 24u << 16, 0u, 0u, 0u, 0u, 0u, 0u})
    put32(out, v);
  for (int y = h - 1; y >= 0; --y) {
    const unsigned char* row = pixelsOf(picture) + size_t(y) * w * 3;
    for (int x = 0; x < w; ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    out.resize(out.size() + size_t(stride - w * 3), 0);
  }
  return out;
}

// A 16 × 12 PNG whose image data is no zlib stream at all: not one row decodes.
inline Bytes junkDataPng() {
  return testfiles::pngOf(16, 12, PNG_COLOR_TYPE_RGB, {}, Bytes(40, 'j'));
}

// "<seconds with two decimals> s -> <output>\n", the end of a picture's line.
inline bool isTimeAndOutput(const std::string& text, const std::string& output) {
  const std::string tail = " s -> " + output + "\n";
  if (text.size() <= tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string seconds = text.substr(0, text.size() - tail.size());
  const size_t dot = seconds.find('.');
  if (dot == 0 || dot == std::string::npos || seconds.size() != dot + 3) return false;
  return std::all_of(seconds.begin(), seconds.end(),
                     [](char c) { return c == '.' || std::isdigit(c); });
}

// The real tool in a child process, its arguments handed over as they are: on Windows in one
// wide command line, which the tool splits back itself, so that no code page comes between.
class ToolProcess {
public:
  explicit ToolProcess(std::vector<std::string> args) {
    args.insert(args.begin(), BRIVANE_CLI);
#ifdef _WIN32
    std::wstring line;
    for (const std::string& arg : args) line += L"\"" + testfiles::pathOf(arg).wstring() + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
      return;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
#else
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&process_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) process_ = 0;
#endif
  }
  ~ToolProcess() { kill(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const { return process_ != Process(); }

  // Ends the tool at once, as a crash or a power cut would, and waits until it is gone.
  void kill() {
    if (!started()) return;
#ifdef _WIN32
    TerminateProcess(process_, 137);
#else
    ::kill(process_, SIGKILL);
#endif
    wait();
  }

  // The tool's exit code once it has ended; -1 when it did not end by itself.
  int wait() {
    if (!started()) return -1;
    int code = -1;
#ifdef _WIN32
    DWORD exitCode = 0;
    WaitForSingleObject(process_, INFINITE);
    if (GetExitCodeProcess(process_, &exitCode) && exitCode != 137) code = int(exitCode);
    CloseHandle(process_);
#else
    int status = 0;
    if (waitpid(process_, &status, 0) == process_ && WIFEXITED(status)) code = WEXITSTATUS(status);
#endif
    process_ = Process();
    return code;
  }

private:
#ifdef _WIN32
  using Process = HANDLE;
#else
  using Process = pid_t;
#endif
  Process process_ = Process();
};

class Cli : public testfiles::TempFolder {
protected:
  void SetUp() override {
    TempFolder::SetUp();
    PictureGuard picture(patterned());
    ASSERT_TRUE(writePng(picture.get(), path("in.png").c_str(), nullptr));
    write("in.bmp", bmpOf(picture.get()));
    fs::copy_file(dataDir + "photo.jpg", path("in.jpg"));
  }

  // What the operator gives for the input's picture, turned first, with these parameters.
  static Bytes expected(const std::string& input, int mode, const float params[4],
                        const std::vector<bool>& clockwise = {}) {
    Fl_RGB_Image* picture = load(input);
    for (bool right : clockwise) {
      Fl_RGB_Image* next = right ? rotateClockwise(picture) : rotateCounterClockwise(picture);
      releaseImage(picture);
      picture = next;
    }
    PictureGuard source(picture);
    PictureGuard result(applyOperator(mode, source.get(), params));
    return result.get() ? bytesOf(result.get()) : Bytes{};
  }

  // A PNG of a pattern that compresses little, so that writing it takes a while.
  bool writePatternPng(const std::string& name, int width, int height) const {
    PictureGuard big(newPicture(width, height, 3));
    unsigned char* p = mutablePixelsOf(big.get());
    for (size_t i = 0; i < pixelBytesOf(big.get()); ++i)
      p[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    return writePng(big.get(), path(name).c_str(), nullptr);
  }

  static Bytes pixelsIn(const std::string& file) {
    PictureGuard picture(load(file));
    return picture.get() ? bytesOf(picture.get()) : Bytes{};
  }
};

// Sets an environment variable for one scope.
class ScopedVariable {
public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* before = std::getenv(name);
    if (before) previous_ = before;
    testfiles::setVariable(name, value);
  }
  ~ScopedVariable() {
    testfiles::setVariable(name_.c_str(), previous_.empty() ? nullptr : previous_.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  std::string name_;
  std::string previous_;
};

// Sets the memory budget for one scope, as a small machine would have it.
class MemoryBudget : public ScopedVariable {
public:
  explicit MemoryBudget(const char* megabytes) : ScopedVariable("BRIVANE_MEMORY_MB", megabytes) {}
};

// The first line of a text, without its line end.
inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

inline bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

inline const Bytes pngSignature{0x89, 'P', 'N', 'G'};
inline const Bytes jpegSignature{0xFF, 0xD8, 0xFF};

inline bool hasSignature(const Bytes& bytes, const Bytes& signature) {
  return bytes.size() > signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

#ifndef _WIN32
inline bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// The shell command's standard output and exit status.
inline Outcome shell(const std::string& command) {
  Outcome result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline const std::string tool = quoted(BRIVANE_CLI);
#endif

}  // namespace clifixtures
