// brivane-cli's batch: the jobs run on worker threads that share the memory budget (a job
// reads its INPUT only once the memory its header asks for is held, in the INPUTs' order)
// and the cores (each job's OpenMP loops get the share of those that hold memory), so the
// outcome of every INPUT is the one a run of one job at a time gives.
#include "tools/cli/batch.h"

#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "codecs/wide_input.h"
#include "codecs/write_failure.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/file_open.h"
#include "platform/memory.h"
#include "platform/shown_name.h"
#include "platform/stream_outlet.h"
#include "road/photo_road.h"
#include "tonemap/float_image.h"
#include "tonemap/operators.h"
#include "tools/cli/cli.h"
#include "tools/cli/progress.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr uint64_t mebibyte = uint64_t(1) << 20;
// A picture file's header, with the segments a JPEG may put before its size, fits in this.
constexpr size_t headerPrefix = 256 * 1024;

uint64_t inMegabytes(uint64_t bytes) { return (bytes + mebibyte - 1) / mebibyte; }

// Why a file gave nothing to decode.
std::string readProblem(const PictureFile& file) {
  switch (file.status) {
    case readNotFound:
      if (file.error && file.error != ENOENT && file.error != ENOTDIR)
        return std::string("cannot open: ") + std::strerror(file.error);
      return "not found";
    case readNotAllowed:
      return std::string("cannot read: ") + std::strerror(file.error ? file.error : EACCES);
    case readNotRegular:
      return "not a regular file";
    case readTooLarge:
      return "file too large (" + std::to_string(inMegabytes(file.fileBytes)) + " MB)";
    default:
      return "not a PNG, JPEG, BMP, TIFF, camera raw or Radiance picture";
  }
}

// Width × height as the header declares them; 0 × 0 when there is no header to read.
DecodeReport headerOf(const unsigned char* bytes, size_t length) {
  DecodeReport report;
  // No picture may have a pixel: the decoder stops at the header, having read its size.
  decodePicture(pictureTypeOf(bytes, length), bytes, length, 0, &report);
  return report;
}

uint64_t pictureNeed(const DecodeReport& header, const unsigned char* bytes, size_t length,
                     uint64_t fileBytes, const PictureCost& cost) {
  return cost.ofPhoto(header.width, header.height, bytes, length) + fileBytes;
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
  return pictureNeed(headerOf(prefix.data(), length), prefix.data(), length, status.size, cost);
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

FloatImagePtr turned(FloatImagePtr image, const std::vector<int>& turns) {
  for (int turn : turns) {
    if (!image) return nullptr;
    image = turn > 0 ? rotateImageClockwise(image.get()) : rotateImageCounterClockwise(image.get());
  }
  return image;
}

bool writeFile(const PhotoResult& result, const std::string& path, const Job& job, int quality,
               const SaveProgress& progress, const EmbeddedData& metadata, std::string& reason) {
  return writePhotoResult(path.c_str(), typeOfFormat(job.format), result.picture.get(),
                          result.wide.get(), quality, progress, metadata, reason);
}

// Into the stream straight where it is a pipe, or through the platform's outlet: the writers
// take a path, and a path to a regular file would be replaced by their new file. On false the
// reason is the writer's, or the failed outlet's errno in strerror's words.
bool writeStream(const PhotoResult& result, std::FILE* stream, const Job& job, int quality,
                 const SaveProgress& progress, const EmbeddedData& metadata, std::string& reason) {
  StreamOutlet outlet(stream);
  if (outlet.path().empty()) {
    reason = systemReason(errno);
    return false;
  }
  const bool written = writeFile(result, outlet.path(), job, quality, progress, metadata, reason);
  errno = 0;
  const bool finished = outlet.finish();
  if (written && !finished) reason = systemReason(errno);
  return written && finished;
}

// At most budget bytes held at once, except by a lone holder: a picture within the budget on
// its own always gets to run. Memory is granted in the INPUTs' order, each turn once, so a
// large picture is not passed over for ever by small ones; a holder that needs more gets it
// before the next turn, so no holder waits on one that cannot start.
class MemoryGate {
public:
  MemoryGate(uint64_t budget, int cores) : budget_(budget), cores_(cores) {}

  // Until the turn has come, which only take passes on: what a job does between the two
  // (reading its header) no other job does at the same time.
  void awaitTurn(size_t turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return turn == nextTurn_; });
  }

  void take(size_t turn, uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return turn == nextTurn_ && growing_ == 0 && fits(bytes, holders_ == 0); });
    used_ += bytes;
    ++holders_;
    ++nextTurn_;
    changed_.notify_all();
  }

  // Bytes before the next turn's, once they fit or the caller would hold memory alone: more
  // for a holder, or memory again for one that gave all of its own back. Only one holder at
  // a time may wait for more (standard input, read once): two would wait for each other.
  void takeAhead(uint64_t bytes, bool holding) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++growing_;
    changed_.wait(lock, [&] { return fits(bytes, holders_ == (holding ? 1 : 0)); });
    --growing_;
    used_ += bytes;
    if (!holding) ++holders_;
    changed_.notify_all();
  }

  void give(uint64_t bytes, bool leaving) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= bytes;
    if (leaving) --holders_;
    changed_.notify_all();
  }

  // The OpenMP threads for a holder's work: the cores shared among the holders alone, as the
  // jobs that wait for their turn take none.
  int threadsPerHolder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::max(1, cores_ / std::max(1, holders_));
  }

private:
  bool fits(uint64_t bytes, bool alone) const { return alone || used_ + bytes <= budget_; }

  std::mutex mutex_;
  std::condition_variable changed_;
  const uint64_t budget_;
  const int cores_;
  uint64_t used_ = 0;
  int holders_ = 0;
  int growing_ = 0;
  size_t nextTurn_ = 0;
};

// The memory a job holds, taken at its turn; it may grow while the job learns its need.
class Reservation {
public:
  Reservation(MemoryGate& gate, size_t turn, uint64_t bytes) : gate_(gate), bytes_(bytes) {
    gate_.take(turn, bytes_);
  }
  ~Reservation() { gate_.give(bytes_, true); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  uint64_t bytes() const { return bytes_; }
  void growTo(uint64_t bytes) {
    if (bytes <= bytes_) return;
    gate_.takeAhead(bytes - bytes_, true);
    bytes_ = bytes;
  }
  // All of it given back first, then taken anew: for a job whose need turned out larger
  // than its header told, which must not wait on other holders while it holds memory.
  void retake(uint64_t bytes) {
    if (bytes <= bytes_) return;
    gate_.give(bytes_, true);
    bytes_ = 0;
    gate_.takeAhead(bytes, false);
    bytes_ = bytes;
  }
  void shrinkTo(uint64_t bytes) {
    if (bytes >= bytes_) return;
    gate_.give(bytes_ - bytes, false);
    bytes_ = bytes;
  }

private:
  MemoryGate& gate_;
  uint64_t bytes_;
};

// What one input came to, from best to worst, so the run's status is the largest: a failed
// input over a damaged one over an output left alone.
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

// A picture holds its own four bytes a pixel beside the operator's; a photo of more than 8
// bits a sample its float source, its 8-bit rendering, the float operator's bytes and the
// output's (the 8-bit result, or a 16-bit file's words).
constexpr PictureHolding cliHolding = {1, 8, false};

// The cost with the options' operator and parameters.
PictureCost costOf(const Options& options) {
  OperatorRun run = {options.mode, {}};
  resolveParams(options, run.params);
  return pictureCost(cliHolding, {run});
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
        cost_(costOf(options)),
        gate_(budget_, omp_get_max_threads()),
        console_(streams.err, streams.progress, jobs.size(), jobCount) {
    resolveParams(options, params_);
  }

  int run() {
    if (jobCount_ == 1) {
      work(0);
    } else {
      std::vector<std::thread> workers;
      for (int slot = 0; slot < jobCount_; ++slot)
        workers.emplace_back([this, slot] { work(slot); });
      for (std::thread& worker : workers) worker.join();
    }
    return statusOf(worst_);
  }

private:
  void work(int slot) {
    for (size_t i = next_++; i < jobs_.size(); i = next_++) {
      Outcome outcome = Outcome::failed;
      // A failure of one input, running out of memory included, leaves the next inputs to run.
      try {
        outcome = process(jobs_[i], i, slot);
      } catch (const std::bad_alloc&) {
        outcome = fail(jobs_[i].input, "out of memory");
      }
      console_.done(slot);
      std::lock_guard<std::mutex> lock(worstMutex_);
      worst_ = std::max(worst_, outcome);
    }
  }

  // The INPUT read once its turn has come and the memory its header asks for is held; what
  // its whole file shows is held before it is decoded.
  Outcome process(const Job& job, size_t turn, int slot) {
    const auto start = std::chrono::steady_clock::now();
    FileStatus existing;
    if (options_.noClobber && job.output != "-" && pathStatus(job.output.c_str(), existing)) {
      const Reservation none(gate_, turn, 0);
      complain(job.input, shownName(job.output) + " exists, left alone");
      return Outcome::leftAlone;
    }
    const bool fromStream = job.input == "-";
    console_.step(slot, "waiting for memory for", shownName(job.input));
    // The header is read at the job's turn, so that no more files are open at once than jobs
    // hold memory, whatever -j. A picture larger than the budget holds all of it, so it is
    // read alone, and is refused from its header.
    gate_.awaitTurn(turn);
    const uint64_t header = fromStream ? 0 : std::min(fileNeed(job.input, cost_), budget_);
    Reservation memory(gate_, turn, header);
    console_.step(slot, "reading", shownName(job.input));
    // Standard input's memory is held a step at a time before it is read.
    const MemoryHeld held = [&](uint64_t bytes) {
      memory.growTo(bytes);
      memory.shrinkTo(bytes);
    };
    PhotoFile photo =
        fromStream ? readPhotoStream(streams_.in, budget_, held) : readPhoto(job.input, budget_);
    if (photo.file.status != readOk) return fail(job.input, readProblem(photo.file));
    const unsigned char* bytes = photo.bytes();
    const size_t length = photo.length();
    const DecodeReport declared = headerOf(bytes, length);
    const std::string unfit = outputSizeProblem(job, declared);
    if (!unfit.empty())
      return fail(job.input, "cannot write " + shownName(job.output) + ": " + unfit);
    const bool wide = mayHoldWideSamples(bytes, length);
    const uint64_t need = std::min(pictureNeed(declared, bytes, length, length, cost_), budget_);
    if (fromStream) {
      memory.growTo(need);
    } else {
      memory.retake(need);
    }
    omp_set_num_threads(gate_.threadsPerHolder());
    console_.step(slot, "decoding", shownName(job.input));
    DecodeReport report;
    FloatImagePtr samples;
    PictureGuard source(decodeWithin(photo, cost_, budget_, report, samples));
    if (!source.get()) return fail(job.input, decodeProblem(report, wide));
    photo.release();
    // What was left out did not touch the pixels: told, but the input counts as written.
    for (const std::string& warning : report.warnings) complain(job.input, "warning: " + warning);
    const int width = source.get()->w();
    const int height = source.get()->h();
    omp_set_num_threads(gate_.threadsPerHolder());
    console_.step(slot, operatorTable[options_.mode].title, shownName(job.input));
    const PhotoResult result = processed(std::move(source), std::move(samples), job);
    if (!result.picture && !result.wide) return fail(job.input, "processing failed");
    omp_set_num_threads(gate_.threadsPerHolder());
    console_.step(slot, "writing", shownName(job.input));
    const SaveProgress progress = [&](const char* text) { console_.saving(slot, text); };
    const int quality = options_.quality ? options_.quality : defaultJpegQuality;
    std::string reason;
    const bool written =
        job.output == "-"
            ? writeStream(result, streams_.picture, job, quality, progress, report.metadata, reason)
            : writeFile(result, job.output, job, quality, progress, report.metadata, reason);
    if (!written) return fail(job.input, "cannot write " + shownName(job.output) + ": " + reason);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!options_.quiet) {
      char line[64];
      std::snprintf(line, sizeof line, "%dx%d, %s, %.2f s -> ", width, height,
                    operatorTable[options_.mode].title, seconds.count());
      console_.say(streams_.report,
                   shownName(job.input) + ": " + line + shownName(job.output) + "\n");
    }
    if (!report.damaged) return Outcome::written;
    complain(job.input, "damaged data, written as far as it decodes");
    return Outcome::damaged;
  }

  // The photo turned as asked (its 8-bit picture let go first where the float samples are
  // what the operator takes), then the result in the form the output takes.
  PhotoResult processed(PictureGuard source, FloatImagePtr samples, const Job& job) const {
    const bool deep = options_.depth == 16 && job.format != OutputFormat::jpeg;
    if (samples) source.reset();
    const FloatImagePtr readySamples =
        samples ? turned(std::move(samples), options_.turns) : nullptr;
    PictureGuard ready(source ? turned(source.release(), options_.turns) : nullptr);
    PhotoResult result = tonemapPhoto(options_.mode, ready.get(), readySamples.get(), params_);
    ready.reset();
    shapeResult(result, deep ? ResultForm::sixteenBit : ResultForm::eightBit);
    return result;
  }

  // Why the output's format cannot hold the picture the header declares, turned as asked;
  // empty when it can. Known before any work is spent on the picture.
  std::string outputSizeProblem(const Job& job, const DecodeReport& header) const {
    if (job.format != OutputFormat::jpeg) return std::string();
    const bool across = options_.turns.size() % 2 == 1;
    return jpegSizeProblem(across ? header.height : header.width,
                           across ? header.width : header.height);
  }

  // Why decoding gave no picture. Nothing of the picture's size was allocated when its
  // header showed that it would not fit the memory budget.
  std::string decodeProblem(const DecodeReport& report, bool wide) const {
    if (!report.tooLarge) return "broken picture data";
    const uint64_t need = cost_.of(report.width, report.height, wide);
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
    console_.say(streams_.err,
                 std::string(toolName) + ": " + shownName(input) + ": " + reason + "\n");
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
  Console console_;
  std::atomic<size_t> next_{0};
  std::mutex worstMutex_;
  Outcome worst_ = Outcome::written;
};

}  // namespace

int runBatch(const Options& options, const std::vector<Job>& jobs, int jobCount,
             const BatchStreams& streams) {
  Batch batch(options, jobs, std::max(1, std::min<int>(jobCount, int(jobs.size()))), streams);
  return batch.run();
}

int defaultJobCount(const Options& options) {
  const PictureCost cost = costOf(options);
  uint64_t largest = 0;
  for (const std::string& input : options.inputs)
    largest = std::max(largest, fileNeed(input, cost));
  int count = std::min<int>(omp_get_num_procs(), int(options.inputs.size()));
  if (largest > 0) count = int(std::min<uint64_t>(uint64_t(count), memoryBudgetBytes() / largest));
  return std::max(1, count);
}
