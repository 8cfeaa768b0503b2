// brivane-cli's options: getopt_long does the reading (bundles, attached values, "--" and
// inputs among the options), this file the checking and the help, both from the operator table.
#include "tools/cli/options.h"

#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "platform/console_text.h"
#include "road/parameter_text.h"
#include "tonemap/operators.h"
#include "tools/cli/cli.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Turns a command line into an Options record, and writes the help. parseOptions copies the
// arguments, builds the long-option table and loops over getopt_long; each value goes through
// takeValue, which stores it or returns the text of a complaint, an empty text meaning success.
// Checks that depend on several options, such as whether a named parameter fits the chosen
// operator, wait until the loop has ended. resolveParams then merges defaults, -p texts and named
// values into four floats, and relies on the checks made during parsing. getopt keeps its place in
// global variables, so two parses must not overlap.
constexpr int maxJobs = 1024;

// The long options that have no short form; the named parameters follow from parameterBase.
enum LongOnly : int {
  optionVersion = 256,
  optionProgress,
  optionFormat,
  optionQuality,
  optionDepth,
  parameterBase = 512,  // + mode × 4 + index
};

std::vector<option> longOptions() {
  std::vector<option> table = {
      {"mode", required_argument, nullptr, 'm'},
      {"params", required_argument, nullptr, 'p'},
      {"rotate", required_argument, nullptr, 'r'},
      {"output", required_argument, nullptr, 'o'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"no-clobber", no_argument, nullptr, 'n'},
      {"jobs", required_argument, nullptr, 'j'},
      {"version", no_argument, nullptr, optionVersion},
      {"progress", no_argument, nullptr, optionProgress},
      {"format", required_argument, nullptr, optionFormat},
      {"quality", required_argument, nullptr, optionQuality},
      {"depth", required_argument, nullptr, optionDepth},
  };
  for (int mode = 0; mode < operatorCount; ++mode)
    for (int i = 0; i < operatorTable[mode].paramCount; ++i)
      table.push_back({operatorTable[mode].params[i].option, required_argument, nullptr,
                       parameterBase + mode * 4 + i});
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// Takes the operator's exact name or its plain decimal number; "01" or "+1" match nothing and give
// -1, as does any other unknown text.
int modeByName(const std::string& text) {
  for (int mode = 0; mode < operatorCount; ++mode)
    if (text == operatorTable[mode].name || text == std::to_string(mode)) return mode;
  return -1;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
  // Starting with one empty piece means the result is never empty: "1,,2" gives "1", "" and "2",
  // and a trailing comma adds an empty piece that counts towards takeParams' limit.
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

// A count read as a parameter's text is, and then whole and within the bounds.
bool isWholeNumberIn(const std::string& text, int low, int high, int& value) {
  double number = 0;
  if (!parameterOrRefuse(text, number) || number != std::floor(number) || number < low ||
      number > high)
    return false;
  value = int(number);
  return true;
}

std::string numberText(float value) {
  char text[32];
  // Six significant digits hide the error of widening a float: 0.3f becomes about 0.300000012 as a
  // double but prints as "0.3".
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

// "0.3 to 1", or "0 or more" for a range open upwards.
std::string boundsText(const OperatorParameter& p) {
  if (std::isinf(p.maximum)) return numberText(p.minimum) + " or more";
  return numberText(p.minimum) + " to " + numberText(p.maximum);
}

std::string rangeText(const OperatorParameter& p) {
  return (p.whole ? "a whole number from " : "") + boundsText(p);
}

std::string takeParams(Options& options, const std::string& text) {
  options.paramTexts = splitAtCommas(text);
  if (options.paramTexts.size() > 4) return "-p takes at most four values";
  double value = 0;
  for (const std::string& piece : options.paramTexts)
    if (!piece.empty() && !parameterOrRefuse(piece, value))
      return "-p: \"" + piece + "\" is not a number";
  return "";
}

std::string takeNamed(Options& options, int code, const std::string& text) {
  const int mode = (code - parameterBase) / 4;
  const int index = (code - parameterBase) % 4;
  const OperatorParameter& p = operatorTable[mode].params[index];
  const std::string name = std::string("--") + p.option;
  double value = 0;
  if (!parameterOrRefuse(text, value)) return name + ": \"" + text + "\" is not a number";
  if (value < p.minimum || value > p.maximum || (p.whole && value != std::floor(value)))
    return name + " takes " + rangeText(p) + ", not " + text;
  options.named.push_back({p.option, mode, index, float(value)});
  return "";
}

// Stores the value of an option that takes one; gives what is wrong with it, or nothing.
std::string takeValue(Options& options, int code, const std::string& text) {
  switch (code) {
    case 'm':
      options.mode = modeByName(text);
      return options.mode < 0 ? "unknown MODE '" + text + "'" : "";
    case 'p':
      return takeParams(options, text);
    case 'r':
      if (text != "left" && text != "right") return "-r takes left or right, not '" + text + "'";
      options.turns.push_back(text == "right" ? 1 : -1);
      return "";
    case 'o':
      options.output = text;
      options.hasOutput = true;
      return "";
    case 'j':
      return isWholeNumberIn(text, 1, maxJobs, options.jobs)
                 ? ""
                 : "--jobs takes a whole number from 1 to " + std::to_string(maxJobs) + ", not '" +
                       text + "'";
    case optionQuality:
      return isWholeNumberIn(text, 1, 100, options.quality)
                 ? ""
                 : "--quality takes 1 to 100, not '" + text + "'";
    case optionFormat:
      options.format = text == "png"    ? OutputFormat::png
                       : text == "jpeg" ? OutputFormat::jpeg
                       : text == "tiff" ? OutputFormat::tiff
                                        : OutputFormat::unset;
      return options.format == OutputFormat::unset
                 ? "--format takes png, jpeg or tiff, not '" + text + "'"
                 : "";
    case optionDepth:
      if (text != "8" && text != "16") return "--depth takes 8 or 16, not '" + text + "'";
      options.depth = text == "8" ? 8 : 16;
      return "";
    default:
      return takeNamed(options, code, text);
  }
}

// The option as it was typed, for an error about it: a long one up to its '='.
std::string typedOption(const char* argument, int code) {
  const std::string text = argument;
  // A short option is rebuilt from its code because its argument may be a bundle such as "-qx",
  // whereas "--mode=3" is cut to "--mode". Without an '=' the find gives npos and substr keeps the
  // whole text.
  if (text.rfind("--", 0) == 0) return text.substr(0, text.find('='));
  return std::string("-") + char(code);
}

// What getopt stopped at: an option it does not know, one without its value, or a long
// option that takes no value given one.
std::string getoptProblem(int result, const char* argument) {
  // MinGW's getopt reports a value given to a long option that takes none as missing one.
  const bool valueGiven = std::strncmp(argument, "--", 2) == 0 && std::strchr(argument, '=');
  if (result == ':' && !valueGiven) return typedOption(argument, optopt) + " needs a value";
  if (result == ':') return typedOption(argument, optopt) + " takes no value";
  // getopt leaves optopt at 0 for a long option it does not know. This has to be tested before the
  // strchr below, which would find a 0 as the terminator of its string.
  if (optopt == 0) return "unknown option '" + typedOption(argument, 0) + "'";
  // These are the known options without a value: the long-only ones have codes above 255, and q, h
  // and n stand for --quiet, --help and --no-clobber. Something like "--quiet=1" ends here, while
  // an unknown letter falls through to the last line.
  if (optopt > 255 || std::strchr("qhn", optopt))
    return typedOption(argument, optopt) + " takes no value";
  return "unknown option '-" + std::string(1, char(optopt)) + "'";
}

// getopt keeps its place between calls; each run starts it afresh and silent. An optind
// of 0 restarts glibc's getopt and MinGW's alike (the latter sets its optreset from it).
void resetGetopt() {
  optind = 0;
  opterr = 0;
}

std::string checkNamed(const Options& options) {
  // Reports the first mismatch in command-line order. Without -m the mode is 0, so a parameter of
  // another operator is refused rather than selecting that operator.
  for (const NamedParameter& named : options.named)
    if (named.mode != options.mode)
      return "--" + named.option + " belongs to " + operatorTable[named.mode].title + ", not " +
             operatorTable[options.mode].title;
  return "";
}

ParseResult usage(const std::string& problem) { return {Parsed::usage, problem}; }

}  // namespace

// Values are added to options as it stands, so the caller passes a fresh record for each parse.
// After a usage, help or version result it may be only partly filled.
ParseResult parseOptions(int argc, const char* const* argv, Options& options) {
  // getopt_long wants writable pointers and may reorder them, so it works on copies and the
  // caller's argv stays as it was. arguments points into texts, which must therefore not be
  // resized or destroyed while the pointers are in use.
  std::vector<std::string> texts(argv, argv + argc);
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(&text[0]);
  arguments.push_back(nullptr);
  const std::vector<option> table = longOptions();
  resetGetopt();
  int code = 0;
  // The leading colon makes getopt return ':' for a missing value instead of '?', which
  // getoptProblem needs to tell the cases apart.
  while ((code = getopt_long(argc, arguments.data(), ":m:p:r:o:qhnj:", table.data(), nullptr)) !=
         -1) {
    if (code == '?' || code == ':') return usage(getoptProblem(code, arguments[optind - 1]));
    // Help and version end the parse at once, so mistakes later on the line go unnoticed: "-h -m
    // nonsense" shows the help, but "-m nonsense -h" is a usage error.
    if (code == 'h') return {Parsed::help, ""};
    if (code == optionVersion) return {Parsed::version, ""};
    if (code == 'q') options.quiet = true;
    if (code == 'n') options.noClobber = true;
    if (code == optionProgress) options.progress = true;
    // optarg is null for an option that takes no value; the flags have been dealt with above and
    // must not reach takeValue.
    if (!optarg) continue;
    const std::string problem = takeValue(options, code, optarg);
    if (!problem.empty()) return usage(problem);
  }
  // By now getopt_long has moved the inputs behind the options, so they run from optind to the
  // end, less the closing null pointer.
  options.inputs.assign(arguments.begin() + optind, arguments.end() - 1);
  const std::string misplaced = checkNamed(options);
  if (!misplaced.empty()) return usage(misplaced);
  if (options.inputs.empty()) return usage("no INPUT given");
  if (!options.hasOutput) return usage("no OUTPUT given (-o)");
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
    return usage("standard input (-) can be read only once");
  return {Parsed::run, ""};
}

int typeOfFormat(OutputFormat format) {
  return format == OutputFormat::jpeg   ? pictureJpeg
         : format == OutputFormat::tiff ? pictureTiff
                                        : picturePng;
}

void resolveParams(const Options& options, float params[4]) {
  for (int i = 0; i < 4; ++i) params[i] = 0.0f;
  operatorDefaults(options.mode, params);
  for (size_t i = 0; i < options.paramTexts.size(); ++i) {
    double value = 0;
    if (parameterOrRefuse(options.paramTexts[i], value)) params[i] = static_cast<float>(value);
  }
  for (const NamedParameter& named : options.named) params[named.index] = named.value;
}

namespace {

// Joins the pieces with ", " into lines of at most 79 columns, every line after the first
// starting at column indent.
std::string wrapped(const std::vector<std::string>& pieces, size_t firstColumn, size_t indent) {
  std::string text;
  size_t column = firstColumn;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string piece = pieces[i] + (i + 1 < pieces.size() ? "," : "");
    // The 1 is the space before the piece, and the piece already includes its comma. At column 57
    // a piece of 21 characters ends at 79 and stays; one of 22 moves to the next line. The first
    // piece is never moved, however long.
    if (i > 0 && column + 1 + piece.size() > 79) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (i > 0) {
      text += ' ';
      ++column;
    }
    text += piece;
    column += piece.size();
  }
  return text + "\n";
}

// "P1 gamma (1), P2 exposure (0)" for each operator, as -p takes them.
std::string positionalParameters() {
  std::string text;
  for (const OperatorInfo& info : operatorTable) {
    std::vector<std::string> pieces;
    std::string whole;
    for (int i = 0; i < info.paramCount; ++i) {
      const OperatorParameter& p = info.params[i];
      pieces.push_back("P" + std::to_string(i + 1) + " " + p.label + " (" +
                       numberText(p.defaultValue) + ")");
      // Collects the parameters that take whole numbers into one closing note, such as "P1 and P3
      // cut to whole numbers".
      if (p.whole) whole += (whole.empty() ? "P" : " and P") + std::to_string(i + 1);
    }
    if (!whole.empty()) pieces.push_back(whole + " cut to whole numbers");
    char head[40];
    // 27 blanks and a name padded to 10 make 37 columns, the start and indent passed to wrapped
    // below. A change of either width has to be made there too, and head must hold the sum and its
    // terminator.
    std::snprintf(head, sizeof head, "%27s%-10s", "", info.name);
    text += head + wrapped(pieces, 37, 37);
  }
  return text;
}

std::string namedParameters() {
  std::string text;
  for (const OperatorInfo& info : operatorTable) {
    for (int i = 0; i < info.paramCount; ++i) {
      const OperatorParameter& p = info.params[i];
      const std::string option = std::string("--") + p.option + (p.whole ? "=N" : "=X");
      char line[160];
      // The padding puts the description at column 25, level with the texts in printHelp; an
      // option longer than 22 characters pushes it to the right. Text beyond the buffer is cut,
      // the line break included.
      std::snprintf(line, sizeof line, "  %-22s %s: %s, %s%s (%s)\n", option.c_str(), info.title,
                    p.label, boundsText(p).c_str(), p.whole ? ", whole" : "",
                    numberText(p.defaultValue).c_str());
      text += line;
    }
  }
  return text;
}

}  // namespace

void printHelp(std::FILE* out) {
  std::string text =
      std::string("Usage: ") + toolName +
      " [OPTION]... INPUT... -o OUTPUT\n"
      "Give PNG, JPEG, BMP, TIFF, camera raw or Radiance HDR pictures a\n"
      "high-dynamic-range look and write them as PNG, JPEG or TIFF files. An INPUT -\n"
      "is standard input, an OUTPUT - standard output.\n"
      "\n"
      "Options:\n"
      "  -m, --mode=MODE        tone-mapping operator, by name or number:\n";
  for (int mode = 0; mode < operatorCount; ++mode) {
    char line[120];
    std::snprintf(line, sizeof line, "                           %-9s or %d  %s%s\n",
                  operatorTable[mode].name, mode, operatorTable[mode].title,
                  mode == 0 ? " (the default)" : "");
    text += line;
  }
  text +=
      "  -p, --params=P1,P2,P3,P4\n"
      "                         operator parameters, separated by commas; an empty or\n"
      "                         missing value takes the operator's default (in\n"
      "                         parentheses); values the operator does not use are\n"
      "                         ignored, and no range is checked:\n" +
      positionalParameters() +
      "  Named parameters, each for one operator and checked against its range (the\n"
      "  default in parentheses); one wins over the same value in -p:\n" +
      namedParameters() +
      "  -r, --rotate=TURN      turn the picture a quarter before processing: left\n"
      "                         (counter-clockwise) or right (clockwise); may be given\n"
      "                         several times, applied in order\n"
      "  -o, --output=OUTPUT    where the results go: with one INPUT, the file to\n"
      "                         write (- for standard output); with several INPUTs,\n"
      "                         or when OUTPUT ends in a separator or is an existing\n"
      "                         folder, the folder (made, with its parents, when it is\n"
      "                         missing) that receives STEM_hdr.png (.jpg, .tif) for\n"
      "                         each INPUT (STEM: the INPUT's file name up to its last\n"
      "                         full stop; stdin for -)\n"
      "      --format=FORMAT    png, jpeg or tiff, for an OUTPUT whose name does not\n"
      "                         end in .png, .jpg, .jpeg, .tif or .tiff (a usage\n"
      "                         error without it), or a folder (the default: png)\n"
      "      --depth=BITS       8 or 16 bits a sample, for PNG and TIFF output only\n"
      "                         (the default: 8); 16 keeps the high-range result of a\n"
      "                         16-bit, float, raw or Radiance INPUT finer than 8 bits\n"
      "      --quality=N        JPEG quality, 1 to 100 (" +
      std::to_string(defaultJpegQuality) +
      "); for JPEG output only\n"
      "  -n, --no-clobber       leave an existing output file alone, and say so\n"
      "  -j, --jobs=N           process N files at once (the default: as many as the\n"
      "                         memory and the cores allow)\n"
      "      --progress         show the progress line on standard error even when it\n"
      "                         is no terminal\n"
      "  -q, --quiet            print nothing but errors, and no progress\n"
      "  -h, --help             show this help and exit\n"
      "      --version          show the version and exit\n"
      "  --                     end of options: every later argument is an INPUT\n"
      "\n"
      "Each INPUT is recognised by its first bytes, whatever its name, and must be a\n"
      "regular file or -. For each picture written, one line names the INPUT, its\n"
      "size, the operator, the time taken and the file written (on standard error\n"
      "when the picture goes to standard output). An existing output file is replaced\n"
      "only once the new file is complete, keeping its permissions; a link is written\n"
      "through to its target, a device or FIFO straight. An OUTPUT that is one of the\n"
      "INPUTs, or two outputs that would be one file (the same file, or names that\n"
      "differ only in case in a folder that does not tell them apart), are refused\n"
      "before anything is written. A picture that would need more than the memory\n"
      "allowed (half the physical memory, or BRIVANE_MEMORY_MB mebibytes, a whole\n"
      "number above 0) is refused from its header, and no more pictures are in memory\n"
      "at once than it allows. A failed INPUT is reported on standard error and the\n"
      "others are still processed. Control characters in names are shown escaped.\n"
      "\n"
      "Exit status (the worst of the INPUTs wins, in the order 2, 1, 3, 0):\n"
      "  0   every picture was written\n"
      "  1   an INPUT held damaged data and was written as far as it decodes\n"
      "  2   an INPUT could not be used (its reason on standard error)\n"
      "  3   an existing output was left alone (-n)\n"
      "  64  usage error, found before any work: nothing was read or written\n";
  writeText(out, text);
}
