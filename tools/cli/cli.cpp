// brivane-cli: reads its options, works out each INPUT's output and its format, refuses
// what cannot work before anything is written, then hands the jobs to the batch.
#include "tools/cli/cli.h"

#include "codecs/picture_file.h"
#include "platform/console_text.h"
#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/paths.h"
#include "platform/standard_streams.h"
#include "tools/cli/batch.h"
#include "tools/cli/options.h"
#include "version.h"

#include <string>
#include <vector>

namespace {

constexpr const char* productName = "Brivane";

bool isFolder(const std::string& path) {
  FileStatus status;
  return pathStatus(path.c_str(), status) && status.folder;
}

// STEM_hdr.png (or .jpg) in the folder, STEM being the file name up to its last full stop;
// standard input's is "stdin".
std::string resultPathIn(const std::string& folder, const std::string& input, OutputFormat format) {
  const std::string name = input == "-" ? "stdin" : input.substr(nameStart(input));
  const char* extension = format == OutputFormat::jpeg ? "_hdr.jpg" : "_hdr.png";
  return pathInFolder(folder, name.substr(0, name.rfind('.')) + extension);
}

// The format the name's extension says; unset for another.
OutputFormat formatOfName(const std::string& path) {
  const int type = pictureTypeOfName(path.c_str());
  if (type == picturePng) return OutputFormat::png;
  return type == pictureJpeg ? OutputFormat::jpeg : OutputFormat::unset;
}

const char* formatName(OutputFormat format) {
  return format == OutputFormat::jpeg ? "jpeg" : "png";
}

// What is wrong when an output is one of the inputs under any name (links and hard links
// included), or nothing. Every pair is checked before anything is written.
std::string outputOverAnInput(const std::vector<Job>& jobs) {
  std::vector<FileIdentity> inputIds(jobs.size());
  std::vector<bool> exists(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i)
    exists[i] = jobs[i].input != "-" && fileIdentityOf(jobs[i].input.c_str(), inputIds[i]);
  for (const Job& job : jobs) {
    FileIdentity output;
    if (job.output == "-" || !fileIdentityOf(job.output.c_str(), output)) continue;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (exists[i] && inputIds[i] == output)
        return "the output for " + job.input + ", " + job.output + ", is the INPUT " +
               jobs[i].input;
  }
  return "";
}

// Each INPUT's output and format, or what is wrong with OUTPUT, --format or --quality.
std::string planJobs(const Options& options, std::FILE* out, std::vector<Job>& jobs) {
  const bool toStream = options.output == "-";
  if (toStream && options.inputs.size() > 1) return "with -o -, only one INPUT can be given";
  if (toStream && isTerminal(out))
    return "standard output is a terminal, not a place for a picture (-o -)";
  const bool intoFolder = !toStream && (options.inputs.size() > 1 || isFolder(options.output));
  if (intoFolder && !isFolder(options.output))
    return "with several INPUTs, OUTPUT must be an existing folder: " + options.output;
  const OutputFormat named =
      intoFolder || toStream ? OutputFormat::unset : formatOfName(options.output);
  if (named != OutputFormat::unset && options.format != OutputFormat::unset &&
      named != options.format)
    return std::string("--format ") + formatName(options.format) + " does not match the OUTPUT " +
           options.output;
  OutputFormat format = named != OutputFormat::unset ? named : options.format;
  if (format == OutputFormat::unset) format = OutputFormat::png;
  if (options.quality && format != OutputFormat::jpeg)
    return "--quality applies to JPEG output only";
  for (const std::string& input : options.inputs)
    jobs.push_back(
        {input, intoFolder ? resultPathIn(options.output, input, format) : options.output, format});
  const std::string collision = outputOverAnInput(jobs);
  return collision.empty() ? "" : collision + "; nothing was written";
}

int usageError(std::FILE* err, const std::string& problem) {
  writeText(err, std::string(toolName) + ": " + problem + " (see " + toolName + " --help)\n");
  return cliUsageError;
}

}  // namespace

int runCli(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  Options options;
  const ParseResult parsed = parseOptions(argc, argv, options);
  if (parsed.what == Parsed::help) {
    printHelp(out);
    return cliDone;
  }
  if (parsed.what == Parsed::version) {
    writeText(out, std::string(toolName) + " (" + productName + ") " + productVersion + "\n");
    return cliDone;
  }
  if (parsed.what == Parsed::usage) return usageError(err, parsed.problem);
  std::vector<Job> jobs;
  const std::string problem = planJobs(options, out, jobs);
  if (!problem.empty()) return usageError(err, problem);
  const bool toStream = options.output == "-";
  const BatchStreams streams{in, out, toStream ? err : out, err,
                             !options.quiet && (options.progress || isTerminal(err))};
  const int jobCount = options.jobs ? options.jobs : defaultJobCount(options);
  return runBatch(options, jobs, jobCount, streams);
}
