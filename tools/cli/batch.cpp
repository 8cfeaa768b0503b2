// brivane-cli's batch: the jobs run on worker threads that share the memory budget (a job
// reads its INPUT only once the memory its header asks for is held, in the INPUTs' order)
// and the cores (each job's OpenMP loops get the share of those that hold memory), so the
// outcome of every INPUT is the one a run of one job at a time gives.
#include "tools/cli/batch.h"

#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "codecs/tiff_writer.h"
#include "codecs/wide_input.h"
#include "codecs/write_failure.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/file_open.h"
#include "platform/memory.h"
#include "platform/shown_name.h"
#include "platform/stream_outlet.h"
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
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr uint64_t mebibyte = uint64_t(1) << 20;
// The files this program takes are bounded by a signed 32-bit count, as picture_file.cpp's.
constexpr uint64_t largestFile = INT32_MAX;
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
  return cost.of(header.width, header.height, mayHoldWideSamples(bytes, length),
                 decoderBytesPerPixel(bytes, length)) +
         fileBytes;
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

// A result as the writers take it: the 8-bit picture, or the float image of a 16-bit file.
struct Result {
  PictureGuard picture;
  FloatImagePtr wide;
};

bool writeFile(const Result& result, const std::string& path, const Job& job, int quality,
               const SaveProgress& progress, const EmbeddedData& metadata, std::string& reason) {
  const char* file = path.c_str();
  if (job.format == OutputFormat::jpeg)
    return writeJpeg(result.picture.get(), file, quality, progress, metadata, &reason);
  if (job.format == OutputFormat::tiff)
    return result.wide ? writeTiff16(result.wide.get(), file, progress, metadata, &reason)
                       : writeTiff(result.picture.get(), file, progress, metadata, &reason);
  return result.wide ? writePng16(result.wide.get(), file, progress, metadata, &reason)
                     : writePng(result.picture.get(), file, progress, metadata, &reason);
}

// Into the stream straight where it is a pipe, or through the platform's outlet: the writers
// take a path, and a path to a regular file would be replaced by their new file. On false the
// reason is the writer's, or the failed outlet's errno in strerror's words.
bool writeStream(const Result& result, std::FILE* stream, const Job& job, int quality,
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

// Bytes gathered a step at a time: realloc grows a large block by remapping its pages, where
// a new block and a copy would hold the bytes twice.
class GrowingBuffer {
public:
  GrowingBuffer() = default;
  ~GrowingBuffer() { std::free(data_); }
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;

  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t room() const { return capacity_ - size_; }
  void grow(size_t capacity) {
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = capacity;
  }
  void added(size_t bytes) { size_ += bytes; }
  void clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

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

// Standard input whole when it is at most maxBytes (and 2 GB) long, gathered in steps of a
// sixteenth of that, each step's memory held before it is read. Beyond that it is still read
// to its end (up to 2 GB), with nothing kept, so that the size it had can be told.
ReadStatus readStream(std::FILE* in, uint64_t maxBytes, Reservation& memory, GrowingBuffer& bytes,
                      uint64_t& total) {
  const uint64_t limit = std::min(maxBytes, largestFile);
  const uint64_t step = std::max<uint64_t>(limit / 16, 1 << 16);
  unsigned char drain[65536];
  total = 0;
  for (;;) {
    if (total <= limit && bytes.room() == 0) {
      const uint64_t capacity = std::min(uint64_t(bytes.size()) + step, limit + 1);
      memory.growTo(capacity);
      bytes.grow(size_t(capacity));
    }
    const bool keeping = total <= limit;
    unsigned char* into = keeping ? bytes.data() + bytes.size() : drain;
    const size_t n = std::fread(
        into, 1,
        keeping ? bytes.room() : size_t(std::min<uint64_t>(sizeof drain, largestFile + 1 - total)),
        in);
    if (n == 0) break;
    total += n;
    if (keeping) bytes.added(n);
    if (total > limit && bytes.data()) {
      bytes.clear();
      memory.shrinkTo(0);
    }
    if (total > largestFile) break;
  }
  if (total > limit) return readTooLarge;
  return pictureTypeOf(bytes.data(), bytes.size()) == pictureUnknown ? readNotPicture : readOk;
}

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
    PictureFile file;
    GrowingBuffer stream;
    if (fromStream) {
      file.status = readStream(streams_.in, budget_, memory, stream, file.fileBytes);
      file.type = pictureTypeOf(stream.data(), stream.size());
    } else {
      file = readPictureFile(job.input.c_str(), budget_);
    }
    if (file.status != readOk) return fail(job.input, readProblem(file));
    const unsigned char* bytes = fromStream ? stream.data() : file.bytes.get();
    const size_t length = fromStream ? stream.size() : file.length;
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
    PictureGuard source(decodePicture(
        file.type, bytes, length,
        cost_.pixelsWithin(budget_, wide, decoderBytesPerPixel(bytes, length)), &report, &samples));
    if (!source.get()) return fail(job.input, decodeProblem(report, wide));
    stream.clear();
    file.bytes.reset();
    // What was left out did not touch the pixels: told, but the input counts as written.
    for (const std::string& warning : report.warnings) complain(job.input, "warning: " + warning);
    const int width = source.get()->w();
    const int height = source.get()->h();
    omp_set_num_threads(gate_.threadsPerHolder());
    console_.step(slot, operatorTable[options_.mode].title, shownName(job.input));
    const Result result = processed(std::move(source), std::move(samples), job);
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

  // The operator on the float samples when the photo has them, else on its 8-bit picture (as
  // before high-range photos were read, to the byte); the result in the form the output takes.
  Result processed(PictureGuard source, FloatImagePtr samples, const Job& job) const {
    const bool deep = options_.depth == 16 && job.format != OutputFormat::jpeg;
    Result result;
    if (samples) {
      source.reset();
      const FloatImagePtr ready = turned(std::move(samples), options_.turns);
      result.wide = ready ? applyOperatorWide(options_.mode, ready.get(), params_) : nullptr;
      if (!deep && result.wide) {
        result.picture.reset(toPicture(result.wide.get()));
        result.wide.reset();
      }
      return result;
    }
    PictureGuard ready(turned(source.release(), options_.turns));
    result.picture.reset(ready.get() ? applyOperator(options_.mode, ready.get(), params_)
                                     : nullptr);
    if (deep && result.picture) {
      ready.reset();
      result.wide = fromPicture(result.picture.get());
      result.picture.reset();
    }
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

PictureCost pictureCost(const Options& options) {
  float params[4];
  resolveParams(options, params);
  // The float source and the 8-bit rendering beside it, the operator, and the output.
  const uint64_t wide = 16 + 4 + operatorWideBytesPerPixel(options.mode) + 8;
  return {4 + operatorBytesPerPixel(options.mode), wide, operatorFixedBytes(options.mode, params)};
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
