// brivane-cli's command line: the options read with getopt_long into one plain record,
// and the help text that explains them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class OutputFormat { unset, png, jpeg, tiff };

// The picture type of the files the format names (picture_file.h): PNG for unset.
int typeOfFormat(OutputFormat format);

// A parameter given by its name (--gamma and the like), already checked against its range.
struct NamedParameter {
  std::string option;  // as the table names it, without "--"
  int mode = 0;        // the operator it belongs to
  int index = 0;       // its place among P1 … P4
  float value = 0.0f;
};

struct Options {
  int mode = 0;
  std::vector<std::string> paramTexts;  // as given to -p; empty texts take the default
  std::vector<NamedParameter> named;    // these win over -p's values
  std::vector<int> turns;               // +1 clockwise (right), −1 counter-clockwise (left)
  bool quiet = false;
  bool progress = false;  // --progress: the progress line even off a terminal
  bool noClobber = false;
  int jobs = 0;  // 0: as many as the memory and the cores allow
  OutputFormat format = OutputFormat::unset;
  int quality = 0;  // 0: not given
  int depth = 0;    // --depth: 8 or 16 bits a sample; 0: not given (8)
  std::vector<std::string> inputs;
  std::string output;
  bool hasOutput = false;
};

enum class Parsed { run, help, version, usage };

struct ParseResult {
  Parsed what = Parsed::run;
  std::string problem;  // for Parsed::usage
};

// Reads the command line; may be called any number of times in one process.
ParseResult parseOptions(int argc, const char* const* argv, Options& options);

// The four values the operator runs with: its defaults, then -p's, then the named ones;
// -p's texts convert as the window's fields do (parameter_text.h), narrowed to float.
void resolveParams(const Options& options, float params[4]);

void printHelp(std::FILE* out);
