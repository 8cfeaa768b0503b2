// brivane-cli: reads its options, works out each INPUT's output and its format, refuses
// what cannot work before anything is written, then hands the jobs to the batch.
#include "tools/cli/cli.h"

#include "codecs/picture_file.h"
#include "platform/console_text.h"
#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/memory.h"
#include "platform/name_case.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "platform/standard_streams.h"
#include "road/photo_road.h"
#include "tools/cli/batch.h"
#include "tools/cli/options.h"
#include "version.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

bool isFolder(const std::string& path) {
  FileStatus status;
  return pathStatus(path.c_str(), status) && status.folder;
}

bool endsWithSeparator(const std::string& path) {
  return !path.empty() && isFolderSeparator(path.back());
}

// The path without the separators at its end ("/" and "C:\" keep theirs).
std::string withoutEndSeparators(std::string path) {
  while (path.size() > 1 && isFolderSeparator(path.back()) &&
         !(preferredSeparator == '\\' && path[path.size() - 2] == ':'))
    path.pop_back();
  return path;
}

// The folder that holds the path's last name: "." for a bare name.
std::string parentOf(const std::string& path) {
  const std::string trimmed = withoutEndSeparators(path);
  const size_t start = nameStart(trimmed);
  return start == 0 ? "." : trimmed.substr(0, start);
}

// The folder itself, or, where it is still to be made, the nearest one above it that exists.
std::string nearestExistingFolder(std::string path) {
  while (!isFolder(path)) {
    const std::string parent = parentOf(path);
    if (parent == path) return ".";
    path = parent;
  }
  return path;
}

// Makes the folder with every missing folder above it; false with errno set.
bool makeFolders(const std::string& path) {
  const std::string folder = withoutEndSeparators(path);
  if (isFolder(folder)) return true;
  const std::string parent = parentOf(folder);
  if (parent != folder && parent != "." && !makeFolders(parent)) return false;
  return makeFolder(folder.c_str()) || (errno == EEXIST && isFolder(folder));
}

// The format the name's extension says; unset for another.
OutputFormat formatOfName(const std::string& path) {
  const int type = pictureTypeOfName(path.c_str());
  if (type == picturePng) return OutputFormat::png;
  if (type == pictureTiff) return OutputFormat::tiff;
  return type == pictureJpeg ? OutputFormat::jpeg : OutputFormat::unset;
}

// The result's file in the folder, named as resultName names it; standard input's stem is
// "stdin".
std::string resultPathIn(const std::string& folder, const std::string& input, OutputFormat format) {
  const std::string stem = input == "-" ? "stdin" : stemOf(fileNameOf(input));
  return pathInFolder(folder, resultName(stem, typeOfFormat(format)));
}

const char* formatName(OutputFormat format) {
  return format == OutputFormat::jpeg ? "jpeg" : format == OutputFormat::tiff ? "tiff" : "png";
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
        return "the output for " + shownName(job.input) + ", " + shownName(job.output) +
               ", is the INPUT " + shownName(jobs[i].input);
  }
  return "";
}

std::string clashProblem(const Job& first, const Job& second) {
  return "the outputs for " + shownName(first.input) + " and " + shownName(second.input) +
         " would be one file, " + shownName(second.output);
}

// What is wrong when two outputs in the folder would be one file, or nothing: the same file
// already (a link, or a name the folder takes in another case), or names the folder does
// not tell apart.
std::string outputsThatClash(const std::vector<Job>& jobs, const std::string& folder) {
  const bool folds = folderFoldsCase(nearestExistingFolder(folder));
  std::map<std::string, size_t> byName;
  std::map<std::pair<uint64_t, uint64_t>, size_t> byIdentity;
  for (size_t i = 0; i < jobs.size(); ++i) {
    FileIdentity identity;
    if (fileIdentityOf(jobs[i].output.c_str(), identity)) {
      const auto known = byIdentity.emplace(std::make_pair(identity.device, identity.inode), i);
      if (!known.second) return clashProblem(jobs[known.first->second], jobs[i]);
    }
    const std::string name = fileNameOf(jobs[i].output);
    const auto known = byName.emplace(folds ? caseFolded(name) : name, i);
    if (!known.second) return clashProblem(jobs[known.first->second], jobs[i]);
  }
  return "";
}

// The output format, or what is wrong: the OUTPUT's extension, else --format; a folder, a
// stream, a device or a FIFO may go without either (then PNG), a file may not.
std::string outputFormat(const Options& options, bool special, OutputFormat& format) {
  const OutputFormat named = special ? OutputFormat::unset : formatOfName(options.output);
  if (named != OutputFormat::unset && options.format != OutputFormat::unset &&
      named != options.format)
    return std::string("--format ") + formatName(options.format) + " does not match the OUTPUT " +
           shownName(options.output);
  format = named != OutputFormat::unset ? named : options.format;
  if (format == OutputFormat::unset && !special)
    return "no format for the OUTPUT " + shownName(options.output) +
           ": end its name in .png, .jpg, .jpeg, .tif or .tiff, or give --format";
  if (format == OutputFormat::unset) format = OutputFormat::png;
  if (options.quality && format != OutputFormat::jpeg)
    return "--quality applies to JPEG output only";
  if (options.depth == 16 && format == OutputFormat::jpeg)
    return "--depth 16 applies to PNG and TIFF output only";
  return "";
}

// Each INPUT's output and format, or what is wrong with OUTPUT, --format or --quality; the
// folder to make, when the results go to one that does not exist yet.
std::string planJobs(const Options& options, std::FILE* out, std::vector<Job>& jobs,
                     std::string& folderToMake) {
  const bool toStream = options.output == "-";
  if (toStream && options.inputs.size() > 1) return "with -o -, only one INPUT can be given";
  if (toStream && isTerminal(out))
    return "standard output is a terminal, not a place for a picture (-o -)";
  FileStatus status;
  const bool exists = !toStream && pathStatus(options.output.c_str(), status);
  const bool intoFolder = !toStream && (options.inputs.size() > 1 || (exists && status.folder) ||
                                        endsWithSeparator(options.output));
  if (intoFolder && exists && !status.folder)
    return "the OUTPUT " + shownName(options.output) + " is a file, not a folder for the results";
  OutputFormat format = OutputFormat::unset;
  const std::string problem =
      outputFormat(options, toStream || intoFolder || (exists && !status.regular), format);
  for (const std::string& input : options.inputs)
    jobs.push_back(
        {input, intoFolder ? resultPathIn(options.output, input, format) : options.output, format});
  // An OUTPUT over an INPUT is the graver fault, whatever its name's extension.
  std::string collision = outputOverAnInput(jobs);
  if (collision.empty() && problem.empty() && intoFolder)
    collision = outputsThatClash(jobs, options.output);
  if (!collision.empty()) return collision + "; nothing was written";
  if (!problem.empty()) return problem;
  if (intoFolder && !exists) folderToMake = options.output;
  return "";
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
  const char* budget = nullptr;
  if (!memoryBudgetSettingValid(budget))
    return usageError(err, std::string("BRIVANE_MEMORY_MB must be a whole number of mebibytes "
                                       "above 0, not '") +
                               shownName(budget) + "'");
  std::vector<Job> jobs;
  std::string folderToMake;
  const std::string problem = planJobs(options, out, jobs, folderToMake);
  if (!problem.empty()) return usageError(err, problem);
  if (!folderToMake.empty() && !makeFolders(folderToMake)) {
    writeText(err, std::string(toolName) + ": cannot make the folder " + shownName(folderToMake) +
                       ": " + std::strerror(errno) + "\n");
    return cliFileFailed;
  }
  const bool toStream = options.output == "-";
  const BatchStreams streams{in, out, toStream ? err : out, err,
                             !options.quiet && (options.progress || isTerminal(err))};
  const int jobCount = options.jobs ? options.jobs : defaultJobCount(options);
  return runBatch(options, jobs, jobCount, streams);
}
