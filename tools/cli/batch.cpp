// brivane-cli's batch: the jobs run on worker threads that share the cores (each job's
// OpenMP loops get its share) and the memory budget (a job waits until its picture fits),
// and a job whose output an earlier job is still writing waits for it, so the outcome of
// every INPUT is the one a run of one job at a time gives.
#include "tools/cli/batch.h"

#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/file_open.h"
#include "platform/memory.h"
#include "tonemap/operators.h"
#include "tools/cli/cli.h"
#include "tools/cli/progress.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <set>
#include <thread>

namespace {

constexpr uint64_t mebibyte = uint64_t(1) << 20;
// The files this program takes are bounded by a signed 32-bit count, as picture_file.cpp's.
constexpr uint64_t largestFile = INT32_MAX;
// A picture file's header, with the segments a JPEG may put before its size, fits in this.
constexpr size_t headerPrefix = 256 * 1024;

uint64_t inMegabytes(uint64_t bytes) { return (bytes + mebibyte - 1) / mebibyte; }

// The stream read whole when it is at most maxBytes (and 2 GB) long; beyond that it is
// still read to its end (up to 2 GB), so that the size it had can be told.
PictureFile readStream(std::FILE* in, uint64_t maxBytes) {
  const uint64_t limit = std::min(maxBytes, largestFile);
  PictureFile file;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t n = 0;
  while (file.fileBytes <= largestFile && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    file.fileBytes += n;
    if (file.fileBytes <= limit)
      bytes.insert(bytes.end(), chunk, chunk + n);
    else
      std::vector<unsigned char>().swap(bytes);
  }
  if (file.fileBytes > limit) {
    file.status = readTooLarge;
    return file;
  }
  file.type = pictureTypeOf(bytes.data(), bytes.size());
  file.status = file.type == pictureUnknown ? readNotPicture : readOk;
  if (file.status != readOk) return file;
  file.bytes.reset(new unsigned char[bytes.size()]);
  std::memcpy(file.bytes.get(), bytes.data(), bytes.size());
  file.length = bytes.size();
  return file;
}

// Why a file gave nothing to decode.
std::string readProblem(const PictureFile& file) {
  switch (file.status) {
    case readNotFound:
      return "not found";
    case readNotAllowed:
      return "cannot read";
    case readNotRegular:
      return "not a regular file";
    case readTooLarge:
      return "file too large (" + std::to_string(inMegabytes(file.fileBytes)) + " MB)";
    default:
      return "not a PNG, JPEG or BMP picture";
  }
}

// Width × height as the header declares them; 0 × 0 when there is no header to read.
DecodeReport headerOf(const unsigned char* bytes, size_t length) {
  DecodeReport report;
  // No picture may have a pixel: the decoder stops at the header, having read its size.
  decodePicture(pictureTypeOf(bytes, length), bytes, length, 0, &report);
  return report;
}

uint64_t pictureNeed(const DecodeReport& header, uint64_t fileBytes, const PictureCost& cost) {
  return cost.of(header.width, header.height) + fileBytes;
}

// The need of the regular file at the path from its first bytes; its size alone when the
// header is not among them; 0 for what is no regular file.
uint64_t fileNeed(const std::string& path, const PictureCost& cost) {
  FileStatus status;
  if (!pathStatus(path.c_str(), status) || !status.regular) return 0;
  std::FILE* file = openFile(path.c_str(), "rb");
  if (!file) return 0;
  std::vector<unsigned char> prefix(size_t(std::min<uint64_t>(status.size, headerPrefix)));
  const size_t length = std::fread(prefix.data(), 1, prefix.size(), file);
  std::fclose(file);
  return pictureNeed(headerOf(prefix.data(), length), status.size, cost);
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

bool writeFile(const Fl_RGB_Image* picture, const std::string& path, const Job& job, int quality,
               const SaveProgress& progress, const EmbeddedData& metadata) {
  if (job.format == OutputFormat::jpeg)
    return writeJpeg(picture, path.c_str(), quality, progress, metadata);
  return writePng(picture, path.c_str(), progress, metadata);
}

bool copyFileTo(const std::string& path, std::FILE* stream) {
  std::FILE* file = openFile(path.c_str(), "rb");
  if (!file) return false;
  char chunk[65536];
  size_t n = 0;
  bool ok = true;
  while (ok && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    ok = std::fwrite(chunk, 1, n, stream) == n;
  ok = ok && !std::ferror(file);
  std::fclose(file);
  return std::fflush(stream) == 0 && ok;
}

// The picture goes to the stream by way of a file of its own in the temporary folder: the
// writers take a path, and /dev/stdout redirected to a regular file would be replaced by a
// new file under the same name, no longer the one the stream is open on.
bool writeStream(const Fl_RGB_Image* picture, std::FILE* stream, const Job& job, int quality,
                 const SaveProgress& progress, const EmbeddedData& metadata) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error) return false;
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "brivane-cli-%08x%08x.tmp", unsigned(random()),
                unsigned(random()));
  const std::string path = (folder / name).u8string();
  const bool ok =
      writeFile(picture, path, job, quality, progress, metadata) && copyFileTo(path, stream);
  fs::remove(fs::u8path(path), error);
  return ok;
}

// At most budget bytes held at once, except by a lone holder: a picture within the budget
// on its own always gets to run.
class MemoryGate {
public:
  explicit MemoryGate(uint64_t budget) : budget_(budget) {}

  void take(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return holders_ == 0 || used_ + bytes <= budget_; });
    used_ += bytes;
    ++holders_;
  }

  void give(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= bytes;
    --holders_;
    freed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const uint64_t budget_;
  uint64_t used_ = 0;
  int holders_ = 0;
};

class Reservation {
public:
  Reservation(MemoryGate& gate, uint64_t bytes) : gate_(gate), bytes_(bytes) { gate_.take(bytes_); }
  ~Reservation() { gate_.give(bytes_); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

private:
  MemoryGate& gate_;
  const uint64_t bytes_;
};

// The outputs written so far, and those being written: a job whose output is in work
// waits to learn whether it was written (then it is refused) or not (then it goes ahead).
class OutputClaims {
public:
  bool claim(const std::string& output) {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [&] { return busy_.count(output) == 0; });
    if (written_.count(output)) return false;
    busy_.insert(output);
    return true;
  }

  void settle(const std::string& output, bool written) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_.erase(output);
    if (written) written_.insert(output);
    settled_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::set<std::string> busy_;
  std::set<std::string> written_;
};

// What one input came to, from best to worst, so the run's status is the largest.
enum class Outcome { written, leftAlone, damaged, failed };

int statusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::written:
      return cliDone;
    case Outcome::leftAlone:
      return cliLeftAlone;
    case Outcome::damaged:
      return cliDamagedInput;
    default:
      return cliFileFailed;
  }
}

class Batch {
public:
  Batch(const Options& options, const std::vector<Job>& jobs, int jobCount,
        const BatchStreams& streams)
      : options_(options),
        jobs_(jobs),
        jobCount_(jobCount),
        streams_(streams),
        budget_(memoryBudgetBytes()),
        cost_(pictureCost(options)),
        gate_(budget_),
        console_(streams.err, streams.progress, jobs.size(), jobCount) {
    resolveParams(options, params_);
  }

  int run() {
    if (jobCount_ == 1) {
      work(0);
    } else {
      // The cores are shared out, so that the jobs together never ask for more threads than there
      // are.
      const int threads = std::max(1, omp_get_max_threads() / jobCount_);
      std::vector<std::thread> workers;
      for (int slot = 0; slot < jobCount_; ++slot)
        workers.emplace_back([this, slot, threads] {
          omp_set_num_threads(threads);
          work(slot);
        });
      for (std::thread& worker : workers) worker.join();
    }
    return statusOf(worst_);
  }

private:
  void work(int slot) {
    for (size_t i = next_++; i < jobs_.size(); i = next_++) {
      const Outcome outcome = process(jobs_[i], slot);
      console_.done(slot);
      std::lock_guard<std::mutex> lock(worstMutex_);
      worst_ = std::max(worst_, outcome);
    }
  }

  // A failure of one input, running out of memory included, leaves the next inputs to run.
  Outcome process(const Job& job, int slot) {
    if (!claims_.claim(job.output))
      return fail(job.input, "would replace " + job.output + ", written for an earlier INPUT");
    Outcome outcome = Outcome::failed;
    try {
      outcome = processPicture(job, slot);
    } catch (const std::bad_alloc&) {
      outcome = fail(job.input, "out of memory");
    }
    claims_.settle(job.output, outcome == Outcome::written || outcome == Outcome::damaged);
    return outcome;
  }

  Outcome processPicture(const Job& job, int slot) {
    const auto start = std::chrono::steady_clock::now();
    FileStatus existing;
    if (options_.noClobber && job.output != "-" && pathStatus(job.output.c_str(), existing)) {
      complain(job.input, job.output + " exists, left alone");
      return Outcome::leftAlone;
    }
    console_.step(slot, "reading", job.input);
    const PictureFile file = job.input == "-" ? readStream(streams_.in, budget_)
                                              : readPictureFile(job.input.c_str(), budget_);
    if (file.status != readOk) return fail(job.input, readProblem(file));
    console_.step(slot, "waiting for memory for", job.input);
    const Reservation memory(
        gate_, pictureNeed(headerOf(file.bytes.get(), file.length), file.length, cost_));
    console_.step(slot, "decoding", job.input);
    DecodeReport report;
    PictureGuard source(decodePicture(file.type, file.bytes.get(), file.length,
                                      cost_.pixelsWithin(budget_), &report));
    if (!source.get()) return fail(job.input, decodeProblem(report));
    // What was left out did not touch the pixels: told, but the input counts as written.
    for (const std::string& warning : report.warnings) complain(job.input, "warning: " + warning);
    const int width = source.get()->w();
    const int height = source.get()->h();
    console_.step(slot, operatorTable[options_.mode].title, job.input);
    PictureGuard ready(turned(source.release(), options_.turns));
    PictureGuard result(ready.get() ? applyOperator(options_.mode, ready.get(), params_) : nullptr);
    if (!result.get()) return fail(job.input, "processing failed");
    console_.step(slot, "writing", job.input);
    const SaveProgress progress = [&](const char* text) { console_.saving(slot, text); };
    const int quality = options_.quality ? options_.quality : defaultJpegQuality;
    const bool written =
        job.output == "-"
            ? writeStream(result.get(), streams_.picture, job, quality, progress, report.metadata)
            : writeFile(result.get(), job.output, job, quality, progress, report.metadata);
    if (!written) return fail(job.input, "cannot write " + job.output);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!options_.quiet) {
      char line[64];
      std::snprintf(line, sizeof line, "%dx%d, %s, %.2f s -> ", width, height,
                    operatorTable[options_.mode].title, seconds.count());
      console_.say(streams_.report, job.input + ": " + line + job.output + "\n");
    }
    if (!report.damaged) return Outcome::written;
    complain(job.input, "damaged data, written as far as it decodes");
    return Outcome::damaged;
  }

  // Why decoding gave no picture. Nothing of the picture's size was allocated when its
  // header showed that it would not fit the memory budget.
  std::string decodeProblem(const DecodeReport& report) const {
    if (!report.tooLarge) return "broken picture data";
    const uint64_t need = cost_.of(report.width, report.height);
    const std::string size =
        std::to_string(report.width) + " \u00d7 " + std::to_string(report.height);
    // Within the budget yet refused: the pixels alone pass what one picture may hold.
    if (need <= budget_)
      return size + " is more than one picture can hold (" +
             std::to_string(inMegabytes(maxPictureBytes)) + " MB of pixels)";
    return size + " needs " + std::to_string(inMegabytes(need)) + " MB, more than the " +
           std::to_string(budget_ / mebibyte) + " MB allowed";
  }

  void complain(const std::string& input, const std::string& reason) {
    console_.say(streams_.err, std::string(toolName) + ": " + input + ": " + reason + "\n");
  }

  Outcome fail(const std::string& input, const std::string& reason) {
    complain(input, reason);
    return Outcome::failed;
  }

  const Options& options_;
  const std::vector<Job>& jobs_;
  const int jobCount_;
  const BatchStreams streams_;
  const uint64_t budget_;
  const PictureCost cost_;
  float params_[4] = {};
  MemoryGate gate_;
  OutputClaims claims_;
  Console console_;
  std::atomic<size_t> next_{0};
  std::mutex worstMutex_;
  Outcome worst_ = Outcome::written;
};

}  // namespace

PictureCost pictureCost(const Options& options) {
  float params[4];
  resolveParams(options, params);
  return {4 + operatorBytesPerPixel(options.mode), operatorFixedBytes(options.mode, params)};
}

int runBatch(const Options& options, const std::vector<Job>& jobs, int jobCount,
             const BatchStreams& streams) {
  Batch batch(options, jobs, std::max(1, std::min<int>(jobCount, int(jobs.size()))), streams);
  return batch.run();
}

int defaultJobCount(const Options& options) {
  const PictureCost cost = pictureCost(options);
  uint64_t largest = 0;
  for (const std::string& input : options.inputs)
    largest = std::max(largest, fileNeed(input, cost));
  int count = std::min<int>(omp_get_num_procs(), int(options.inputs.size()));
  if (largest > 0) count = int(std::min<uint64_t>(uint64_t(count), memoryBudgetBytes() / largest));
  return std::max(1, count);
}
