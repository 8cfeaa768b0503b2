// brivane-cli: reads its options, then loads, turns, tone-maps and writes each input in
// turn, with one line per picture and one clear error line per failed file.
#include "tools/cli/cli.h"

#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "tonemap/operators.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* toolName = "brivane-cli";
constexpr const char* productName = "Brivane";

// Operator names as the window's operator choice lists them, and as -m takes them.
const char* const modeTitles[] = {"log mapping", "Reinhard '05", "eCLAHE"};
const char* const modeNames[] = {"log", "reinhard", "eclahe"};
constexpr int modeCount = 3;

struct Options {
  int mode = modeLogMapping;
  std::vector<std::string> paramTexts;  // as given to -p; empty texts take the default
  std::vector<int> turns;               // +1 clockwise (right), −1 counter-clockwise (left)
  bool quiet = false;
  std::vector<std::string> inputs;
  std::string output;
  bool hasOutput = false;
};

enum class Parsed { run, help, version, usage };

struct ParseResult {
  Parsed what = Parsed::run;
  std::string problem;  // for Parsed::usage
};

void printHelp(std::FILE* out) {
  float log[4] = {};
  float reinhard[4] = {};
  float eclahe[4] = {};
  operatorDefaults(modeLogMapping, log);
  operatorDefaults(modeReinhard05, reinhard);
  operatorDefaults(modeEclahe, eclahe);
  std::fprintf(out,
      "Usage: %s [-m MODE] [-p P1,P2,P3,P4] [-r left|right]... [-q] INPUT... -o OUTPUT\n"
      "Give PNG, JPEG or BMP pictures a high-dynamic-range look and write them as PNG files.\n"
      "\n"
      "Options:\n"
      "  -m MODE       tone-mapping operator, by name or number:\n"
      "                  log or 0        log mapping (the default)\n"
      "                  reinhard or 1   Reinhard '05\n"
      "                  eclahe or 2     eCLAHE\n"
      "  -p P1,P2,P3,P4\n"
      "                operator parameters, separated by commas; an empty or missing value\n"
      "                takes the operator's default (in parentheses), values the operator does\n"
      "                not use are ignored:\n"
      "                  log       P1 gamma (%g), P2 exposure (%g)\n"
      "                  reinhard  P1 intensity (%g), P2 contrast (%g), P3 adaptation (%g),\n"
      "                            P4 colour correction (%g)\n"
      "                  eclahe    P1 divider width (%g), P2 divider height (%g), both cut\n"
      "                            to whole numbers, P3 clipping limit (%g)\n"
      "  -r TURN       turn the picture a quarter before processing: left (counter-clockwise)\n"
      "                or right (clockwise); may be given several times, applied in order\n"
      "  -o OUTPUT     where the results go: with one INPUT, the PNG file to write; with\n"
      "                several INPUTs, or when OUTPUT is an existing folder, the folder that\n"
      "                receives STEM_hdr.png for each INPUT (STEM: the INPUT's file name up\n"
      "                to its last full stop)\n"
      "  -q            quiet: print nothing but errors\n"
      "  -h, --help    show this help and exit\n"
      "  --version     show the version and exit\n"
      "  --            end of options: every later argument is an INPUT\n"
      "\n"
      "Each INPUT is recognised by its first bytes, whatever its name, and must be a\n"
      "regular file. For each picture written, one line names the INPUT, its size, the\n"
      "operator, the time taken and the file written. An existing output file is replaced\n"
      "only once the new file is complete, keeping its permissions; a link is written\n"
      "through to its target, a device or FIFO straight. An OUTPUT that is one of the\n"
      "INPUTs is refused before anything is written. A picture that would need more than\n"
      "the memory allowed (half the physical memory, or BRIVANE_MEMORY_MB) is refused\n"
      "from its header. A failed INPUT is reported on standard error and the others are\n"
      "still processed.\n"
      "\n"
      "Exit status (the worst of the INPUTs):\n"
      "  0  every picture was written\n"
      "  1  usage error, nothing was processed; or an INPUT held damaged data and was\n"
      "     written as far as it decodes\n"
      "  2  at least one INPUT failed\n",
      toolName, double(log[0]), double(log[1]), double(reinhard[0]), double(reinhard[1]),
      double(reinhard[2]), double(reinhard[3]), double(eclahe[0]), double(eclahe[1]),
      double(eclahe[2]));
}

int modeByName(const std::string& text) {
  for (int mode = 0; mode < modeCount; ++mode)
    if (text == modeNames[mode] || text == std::to_string(mode)) return mode;
  return -1;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == ',') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// The whole text is a number that a float holds: not a non-number, not infinite, not
// beyond the float range (which the operators would meet as infinity).
bool isNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::fabs(value) <= FLT_MAX;
}

// Stores the value of an option that takes one; gives what is wrong with the value (it is
// missing, or not one the option accepts), or nothing.
std::string takeValue(Options& options, const std::string& option, const char* value) {
  if (!value) return option + " needs a value";
  const std::string text = value;
  if (option == "-m") {
    options.mode = modeByName(text);
    return options.mode < 0 ? "unknown MODE '" + text + "'" : "";
  }
  if (option == "-p") {
    options.paramTexts = splitAtCommas(text);
    if (options.paramTexts.size() > 4) return "-p takes at most four values";
    for (const std::string& piece : options.paramTexts)
      if (!piece.empty() && !isNumber(piece)) return "-p: \"" + piece + "\" is not a number";
    return "";
  }
  if (option == "-r") {
    if (text != "left" && text != "right") return "-r takes left or right, not '" + text + "'";
    options.turns.push_back(text == "right" ? 1 : -1);
    return "";
  }
  options.output = text;
  options.hasOutput = true;
  return "";
}

ParseResult parse(int argc, const char* const* argv, Options& options) {
  bool onlyInputs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyInputs || arg == "-" || arg.empty() || arg[0] != '-') {
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      onlyInputs = true;
    } else if (arg == "-h" || arg == "--help") {
      return {Parsed::help, ""};
    } else if (arg == "--version") {
      return {Parsed::version, ""};
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "-m" || arg == "-p" || arg == "-r" || arg == "-o") {
      const std::string problem = takeValue(options, arg, i + 1 < argc ? argv[i + 1] : nullptr);
      if (!problem.empty()) return {Parsed::usage, problem};
      ++i;
    } else {
      return {Parsed::usage, "unknown option '" + arg + "'"};
    }
  }
  if (options.inputs.empty()) return {Parsed::usage, "no INPUT given"};
  if (!options.hasOutput) return {Parsed::usage, "no OUTPUT given (-o)"};
  return {Parsed::run, ""};
}

// The window's conversion: atof narrowed to float; what -p leaves out takes the default.
void resolveParams(const Options& options, float params[4]) {
  for (int i = 0; i < 4; ++i) params[i] = 0.0f;
  operatorDefaults(options.mode, params);
  for (size_t i = 0; i < options.paramTexts.size(); ++i)
    if (!options.paramTexts[i].empty())
      params[i] = static_cast<float>(std::atof(options.paramTexts[i].c_str()));
}

bool isFolder(const std::string& path) {
  FileStatus status;
  return pathStatus(path.c_str(), status) && status.folder;
}

// STEM_hdr.png in the folder, STEM being the file name up to its last full stop.
std::string resultPathIn(const std::string& folder, const std::string& input) {
  const std::string name = input.substr(nameStart(input));
  return pathInFolder(folder, name.substr(0, name.rfind('.')) + "_hdr.png");
}

Fl_RGB_Image* turned(Fl_RGB_Image* picture, const std::vector<int>& turns) {
  for (int turn : turns) {
    Fl_RGB_Image* next = turn > 0 ? rotateClockwise(picture) : rotateCounterClockwise(picture);
    releaseImage(picture);
    if (!next) return nullptr;
    picture = next;
  }
  return picture;
}

constexpr uint64_t mebibyte = uint64_t(1) << 20;

uint64_t inMegabytes(uint64_t bytes) {
  return (bytes + mebibyte - 1) / mebibyte;
}

// Why a file gave nothing to decode.
std::string readProblem(const PictureFile& file) {
  switch (file.status) {
    case readNotFound: return "not found";
    case readNotAllowed: return "cannot read";
    case readNotRegular: return "not a regular file";
    case readTooLarge: return "file too large (" + std::to_string(inMegabytes(file.fileBytes)) + " MB)";
    default: return "not a PNG, JPEG or BMP picture";
  }
}

// What one input came to, from best to worst, so the run's status is the largest.
enum class Outcome { written = cliDone, damaged = cliDamagedInput, failed = cliFileFailed };

class Runner {
public:
  Runner(const Options& options, std::FILE* out, std::FILE* err)
      : options_(options), out_(out), err_(err), budget_(memoryBudgetBytes()) {
    resolveParams(options, params_);
  }

  // A failure of one input, running out of memory included, leaves the next inputs to run.
  Outcome process(const std::string& input, const std::string& output) {
    try {
      return processPicture(input, output);
    } catch (const std::bad_alloc&) {
      return fail(input, "out of memory");
    }
  }

private:
  Outcome processPicture(const std::string& input, const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    if (written_.count(output))
      return fail(input, "would replace " + output + ", written for an earlier INPUT");
    DecodeReport report;
    PictureGuard source(loadPicture(input, report));
    if (!source.get()) return Outcome::failed;
    const int width = source.get()->w();
    const int height = source.get()->h();
    PictureGuard ready(turned(source.take(), options_.turns));
    PictureGuard result(ready.get() ? applyOperator(options_.mode, ready.get(), params_) : nullptr);
    if (!result.get()) return fail(input, "processing failed");
    if (!writePng(result.get(), output.c_str(), nullptr)) return fail(input, "cannot write " + output);
    written_.insert(output);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!options_.quiet)
      std::fprintf(out_, "%s: %dx%d, %s, %.2f s -> %s\n", input.c_str(), width, height,
                   modeTitles[options_.mode], seconds.count(), output.c_str());
    if (!report.damaged) return Outcome::written;
    complain(input, "damaged data, written as far as it decodes");
    return Outcome::damaged;
  }

  // The picture, or null with the reason on the error stream. Nothing of the picture's
  // size is allocated before its header shows that it fits the memory budget.
  Fl_RGB_Image* loadPicture(const std::string& input, DecodeReport& report) {
    const PictureFile file = readPictureFile(input.c_str(), budget_);
    if (file.status != readOk) {
      fail(input, readProblem(file));
      return nullptr;
    }
    const uint64_t bytesPerPixel = 4 + operatorBytesPerPixel(options_.mode);
    Fl_RGB_Image* picture =
        decodePicture(file.type, file.bytes.get(), file.length, budget_ / bytesPerPixel, &report);
    if (picture) return picture;
    if (!report.tooLarge) {
      fail(input, "broken picture data");
      return nullptr;
    }
    const uint64_t need = uint64_t(report.width) * report.height * bytesPerPixel;
    const std::string size = std::to_string(report.width) + " \u00d7 " + std::to_string(report.height);
    // Within the budget yet refused: the pixels alone pass what one picture may hold.
    if (need <= budget_)
      fail(input, size + " is more than one picture can hold (" + std::to_string(inMegabytes(maxPictureBytes)) +
                      " MB of pixels)");
    else
      fail(input, size + " needs " + std::to_string(inMegabytes(need)) + " MB, more than the " +
                      std::to_string(budget_ / mebibyte) + " MB allowed");
    return nullptr;
  }

  void complain(const std::string& input, const std::string& reason) {
    std::fprintf(err_, "%s: %s: %s\n", toolName, input.c_str(), reason.c_str());
  }

  Outcome fail(const std::string& input, const std::string& reason) {
    complain(input, reason);
    return Outcome::failed;
  }

  const Options& options_;
  std::FILE* out_;
  std::FILE* err_;
  const uint64_t budget_;
  float params_[4] = {};
  std::set<std::string> written_;
};

// What is wrong when an output is one of the inputs under any name (links and hard links
// included), or nothing. Every pair is checked before anything is written.
std::string outputOverAnInput(const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs) {
  std::vector<FileIdentity> inputIds(inputs.size());
  std::vector<bool> exists(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) exists[i] = fileIdentityOf(inputs[i].c_str(), inputIds[i]);
  for (size_t o = 0; o < outputs.size(); ++o) {
    FileIdentity output;
    if (!fileIdentityOf(outputs[o].c_str(), output)) continue;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (exists[i] && inputIds[i] == output)
        return "the output for " + inputs[o] + ", " + outputs[o] + ", is the INPUT " + inputs[i];
  }
  return "";
}

int usageError(std::FILE* err, const std::string& problem) {
  std::fprintf(err, "%s: %s (see %s --help)\n", toolName, problem.c_str(), toolName);
  return cliUsageError;
}

}  // namespace

int runCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  const ParseResult parsed = parse(argc, argv, options);
  if (parsed.what == Parsed::help) {
    printHelp(out);
    return cliDone;
  }
  if (parsed.what == Parsed::version) {
    std::fprintf(out, "%s (%s) %s\n", toolName, productName, BRIVANE_VERSION);
    return cliDone;
  }
  if (parsed.what == Parsed::usage) return usageError(err, parsed.problem);

  const bool intoFolder = options.inputs.size() > 1 || isFolder(options.output);
  if (intoFolder && !isFolder(options.output))
    return usageError(err, "with several INPUTs, OUTPUT must be an existing folder: " + options.output);
  std::vector<std::string> outputs;
  for (const std::string& input : options.inputs)
    outputs.push_back(intoFolder ? resultPathIn(options.output, input) : options.output);
  const std::string collision = outputOverAnInput(options.inputs, outputs);
  if (!collision.empty()) return usageError(err, collision + "; nothing was written");
  Runner runner(options, out, err);
  Outcome worst = Outcome::written;
  for (size_t i = 0; i < options.inputs.size(); ++i)
    worst = std::max(worst, runner.process(options.inputs[i], outputs[i]));
  return static_cast<int>(worst);
}
