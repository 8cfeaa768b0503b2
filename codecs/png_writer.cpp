// The PNG writer: stripes of rows are filtered and deflated on all cores and joined in order
// into one zlib stream, written straight into the stream the safe file writing hands it.
//
// The chunks (signature, IHDR, sRGB, then eXIf, iTXt and zTXt for the metadata there is, IDAT,
// IEND) are written
// here with zlib's crc32, not by libpng: libpng compresses the rows itself and cannot take
// deflate data made elsewhere.
//
// A stripe has a number of rows fixed by the row length alone (about 512 KB of filtered bytes),
// and its deflate stream starts from the 32 KB of filtered bytes before it as dictionary, so
// its bytes do not depend on which thread made it nor on how many there are. Each thread of an
// OpenMP team takes the next stripe (dynamic, one at a time: stripes of photographs differ in
// cost by two to three times) and, once done, writes whatever stripes are next in order under
// one lock. At most two stripes per thread are in memory. An ordered loop was tried first:
// its threads stood waiting for slower earlier stripes, and it ran three times slower.
#include "codecs/png_writer.h"

#include "codecs/iptc.h"
#include "codecs/sample_word.h"
#include "codecs/save_progress.h"
#include "codecs/write_failure.h"
#include "platform/parallel.h"

#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t stripeTarget = 512 * 1024;     // filtered bytes a stripe aims at
constexpr size_t window = 32768;                // deflate's window: the dictionary's size
constexpr size_t pieceLimit = size_t(1) << 30;  // what zlib's 32-bit lengths and a chunk take
// Every failure of the writer's own: an allocation, or zlib, which fails only for want of memory.
constexpr const char* outOfMemory = "out of memory";

using Bytes = std::unique_ptr<unsigned char[]>;

// The samples a file is made of: bytes, or 16-bit words stored big-endian as PNG keeps them.
struct Raster {
  const unsigned char* pixels;
  int width;
  int height;
  int channels;
  int sampleBytes;
  size_t rowBytes() const { return size_t(width) * size_t(channels) * size_t(sampleBytes); }
};

Bytes allocate(size_t size) {
  return Bytes(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
}

struct Layout {
  const unsigned char* pixels;
  const unsigned char* zeros;  // the row above the first one
  size_t rowBytes;
  size_t bpp;
  int height;
  int stripeRows;
  int stripes;
  size_t filteredBytes() const { return rowBytes + 1; }
  const unsigned char* row(int y) const { return pixels + size_t(y) * rowBytes; }
  const unsigned char* above(int y) const { return y == 0 ? zeros : row(y - 1); }
};

unsigned char paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
  return static_cast<unsigned char>(pb <= pc ? b : c);
}

template <int type>
unsigned char predict(int a, int b, int c) {
  if (type == 0) return 0;
  if (type == 1) return static_cast<unsigned char>(a);
  if (type == 2) return static_cast<unsigned char>(b);
  if (type == 3) return static_cast<unsigned char>((a + b) / 2);
  return paeth(a, b, c);
}

// One filter over a row into out (type byte first); the sum of the bytes taken as signed.
template <int type>
uint64_t filterWith(const unsigned char* cur, const unsigned char* up, size_t n, size_t bpp,
                    unsigned char* out) {
  out[0] = type;
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int c = i >= bpp ? up[i - bpp] : 0;
    const unsigned char v = static_cast<unsigned char>(cur[i] - predict<type>(a, up[i], c));
    out[i + 1] = v;
    sum += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<signed char>(v))));
  }
  return sum;
}

// The row filtered with whichever of the five filters gives the smallest sum (the lowest
// type on a tie); trial holds as many bytes as out.
void filterRow(const Layout& l, int y, unsigned char* out, unsigned char* trial) {
  using Filter =
      uint64_t (*)(const unsigned char*, const unsigned char*, size_t, size_t, unsigned char*);
  static const Filter filters[] = {filterWith<0>, filterWith<1>, filterWith<2>, filterWith<3>,
                                   filterWith<4>};
  unsigned char* best = out;
  uint64_t bestSum = UINT64_MAX;
  for (Filter filter : filters) {
    const uint64_t sum = filter(l.row(y), l.above(y), l.rowBytes, l.bpp, trial);
    if (sum < bestSum) {
      bestSum = sum;
      std::swap(best, trial);
    }
  }
  if (best != out) std::memcpy(out, best, l.filteredBytes());
}

// Rows [first, end) filtered one after the other into out.
bool filterRows(const Layout& l, int first, int end, unsigned char* out) {
  Bytes trial = allocate(l.filteredBytes());
  if (!trial) return false;
  for (int y = first; y < end; ++y)
    filterRow(l, y, out + size_t(y - first) * l.filteredBytes(), trial.get());
  return true;
}

struct Stripe {
  Bytes data;
  size_t used = 0;
  size_t capacity = 0;
  size_t filtered = 0;  // bytes that went into the deflate stream
  uLong adler = 1;
};

bool reserve(Stripe& s, size_t more) {
  if (s.capacity - s.used >= more) return true;
  const size_t capacity = std::max(s.used + more, s.capacity + s.capacity / 2);
  Bytes grown = allocate(capacity);
  if (!grown) return false;
  if (s.used) std::memcpy(grown.get(), s.data.get(), s.used);
  s.data = std::move(grown);
  s.capacity = capacity;
  return true;
}

void append(Stripe& s, const unsigned char* bytes, size_t size) {
  std::memcpy(s.data.get() + s.used, bytes, size);
  s.used += size;
}

uLong adlerOf(const unsigned char* bytes, size_t size) {
  uLong adler = adler32(0, nullptr, 0);
  for (size_t at = 0; at < size; at += pieceLimit)
    adler = adler32(adler, bytes + at, uInt(std::min(pieceLimit, size - at)));
  return adler;
}

// Deflates all of input into the stripe, ending with flush.
bool deflateAll(z_stream& z, const unsigned char* input, size_t size, int flush, Stripe& out) {
  size_t at = 0;
  do {
    const size_t piece = std::min(pieceLimit, size - at);
    z.next_in = const_cast<Bytef*>(input + at);
    z.avail_in = uInt(piece);
    at += piece;
    const int mode = at == size ? flush : Z_NO_FLUSH;
    do {
      if (!reserve(out, 64 * 1024)) return false;
      const size_t room = std::min(pieceLimit, out.capacity - out.used);
      z.next_out = out.data.get() + out.used;
      z.avail_out = uInt(room);
      if (deflate(&z, mode) == Z_STREAM_ERROR) return false;
      out.used += room - z.avail_out;
    } while (z.avail_out == 0);
  } while (at < size);
  return true;
}

// The up to 32 KB of filtered bytes before the stripe's first row, as the rows before it filter.
bool setDictionary(const Layout& l, int first, z_stream& z) {
  if (first == 0) return true;
  const int rows =
      int(std::min<size_t>(size_t(first), (window + l.filteredBytes() - 1) / l.filteredBytes()));
  const size_t size = size_t(rows) * l.filteredBytes();
  Bytes before = allocate(size);
  if (!before || !filterRows(l, first - rows, first, before.get())) return false;
  const size_t kept = std::min(window, size);
  return deflateSetDictionary(&z, before.get() + size - kept, uInt(kept)) == Z_OK;
}

bool deflateStripe(const Layout& l, int index, const unsigned char* filtered, Stripe& out) {
  z_stream z{};
  // Level 7 as the files always had; a raw stream, the zlib wrapper is written once around all.
  if (deflateInit2(&z, 7, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const bool last = index == l.stripes - 1;
  bool ok = setDictionary(l, index * l.stripeRows, z) &&
            reserve(out, deflateBound(&z, uLong(std::min(out.filtered, pieceLimit))) + 64);
  if (ok && index == 0) {
    // CMF: deflate with a 32 KB window; FLG: level 7 reads as FLEVEL 3, and FCHECK makes
    // the pair a multiple of 31.
    const unsigned char header[2] = {0x78, 0xDA};
    append(out, header, 2);
  }
  ok = ok && deflateAll(z, filtered, out.filtered, last ? Z_FINISH : Z_SYNC_FLUSH, out);
  deflateEnd(&z);
  return ok;
}

bool makeStripe(const Layout& l, int index, Stripe& out) {
  const int first = index * l.stripeRows;
  const int end = int(std::min<int64_t>(l.height, int64_t(first) + l.stripeRows));
  out.filtered = size_t(end - first) * l.filteredBytes();
  Bytes filtered = allocate(out.filtered);
  if (!filtered || !filterRows(l, first, end, filtered.get())) return false;
  out.adler = adlerOf(filtered.get(), out.filtered);
  return deflateStripe(l, index, filtered.get(), out);
}

void put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

bool writeChunk(FILE* file, const char* type, const unsigned char* data, size_t size) {
  unsigned char head[8];
  put32(head, uint32_t(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
  if (size) crc = crc32(crc, data, uInt(size));
  unsigned char tail[4];
  put32(tail, uint32_t(crc));
  return std::fwrite(head, 1, 8, file) == 8 &&
         (size == 0 || std::fwrite(data, 1, size, file) == size) &&
         std::fwrite(tail, 1, 4, file) == 4;
}

// A stripe's bytes as IDAT chunks of at most pieceLimit bytes each.
bool writeIdat(FILE* file, const Stripe& s) {
  for (size_t at = 0; at < s.used; at += pieceLimit)
    if (!writeChunk(file, "IDAT", s.data.get() + at, std::min(pieceLimit, s.used - at)))
      return false;
  return true;
}

// The stripe as IDAT, followed by the whole stream's Adler-32 when it is the last one.
bool writeStripe(FILE* file, Stripe& s, const uLong* adler) {
  if (adler) {
    if (!reserve(s, 4)) return false;
    put32(s.data.get() + s.used, uint32_t(*adler));
    s.used += 4;
  }
  return writeIdat(file, s);
}

// One ancillary chunk of the metadata, written before the image data.
struct Ancillary {
  const char* type;
  std::vector<unsigned char> data;
};

// The metadata's chunks; a part past what one chunk holds is left out.
std::vector<Ancillary> chunksOf(const EmbeddedData& metadata) {
  std::vector<Ancillary> chunks;
  if (!metadata.exif.empty()) chunks.push_back({"eXIf", metadata.exif});
  if (!metadata.xmp.empty()) {
    // Keyword, its terminator, compression flag and method 0, no language, no translation.
    static const char keyword[] = "XML:com.adobe.xmp";
    std::vector<unsigned char> data(keyword, keyword + sizeof keyword);
    data.insert(data.end(), {0, 0, 0, 0});
    data.insert(data.end(), metadata.xmp.begin(), metadata.xmp.end());
    chunks.push_back({"iTXt", std::move(data)});
  }
  if (!metadata.iptc.empty()) {
    static const char keyword[] = "Raw profile type iptc";
    const std::string text = rawProfileOfIptc(metadata.iptc);
    uLongf packed = compressBound(uLong(text.size()));
    std::vector<unsigned char> data(keyword, keyword + sizeof keyword);
    data.push_back(0);  // deflate
    const size_t head = data.size();
    data.resize(head + packed);
    if (compress2(data.data() + head, &packed, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), 9) == Z_OK) {
      data.resize(head + packed);
      chunks.push_back({"zTXt", std::move(data)});
    }
  }
  for (size_t i = chunks.size(); i-- > 0;)
    if (chunks[i].data.size() > pieceLimit) chunks.erase(chunks.begin() + std::ptrdiff_t(i));
  return chunks;
}

// Everything before the first IDAT: the signature, IHDR, sRGB and the metadata's chunks.
bool writeHeader(FILE* file, const Raster& raster, const std::vector<Ancillary>& chunks) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const unsigned char perceptual = 0;  // the sRGB rendering intent
  unsigned char ihdr[13] = {};
  put32(ihdr, uint32_t(raster.width));
  put32(ihdr + 4, uint32_t(raster.height));
  ihdr[8] = static_cast<unsigned char>(8 * raster.sampleBytes);  // bits per sample
  ihdr[9] = raster.channels == 4 ? 6 : 2;  // RGBA or RGB; compression, filter, interlace stay 0
  if (std::fwrite(signature, 1, 8, file) != 8 || !writeChunk(file, "IHDR", ihdr, sizeof ihdr) ||
      !writeChunk(file, "sRGB", &perceptual, 1))
    return false;
  for (const Ancillary& chunk : chunks)
    if (!writeChunk(file, chunk.type, chunk.data.data(), chunk.data.size())) return false;
  return true;
}

Layout layoutOf(const Raster& raster, const unsigned char* zeros) {
  Layout l{};
  l.pixels = raster.pixels;
  l.zeros = zeros;
  l.bpp = size_t(raster.channels) * size_t(raster.sampleBytes);
  l.rowBytes = raster.rowBytes();
  l.height = raster.height;
  l.stripeRows = int(
      std::min<size_t>(size_t(l.height), std::max<size_t>(1, stripeTarget / l.filteredBytes())));
  l.stripes = int((int64_t(l.height) + l.stripeRows - 1) / l.stripeRows);
  return l;
}

// The stripes in the making and done, held in slots until they are written in order.
class StripeQueue {
public:
  StripeQueue(FILE* file, const Layout& l, const SaveProgress& progress)
      : file_(file),
        layout_(l),
        progress_(progress),
        slotCount_(2 * std::max(1, omp_get_max_threads())),
        slots_(new (std::nothrow) Slot[size_t(slotCount_)]) {}

  bool run() {
    if (!slots_) return false;
    reportSaveProgress(progress_, 0, layout_.stripes);
#pragma omp parallel
    for (int index = claimed_++; index < layout_.stripes; index = claimed_++) make(index);
    return !failed_;
  }

  // Why run failed: the file's error, or else a stripe that could not be made.
  std::string reason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_ ? systemReason(error_) : outOfMemory;
  }

private:
  struct Slot {
    Stripe stripe;
    bool ready = false;
    bool made = false;
  };

  // A stripe is made only once the one a full queue before it is written, which bounds
  // the memory at two stripes per thread; the earlier ones never wait, so all progress.
  void make(int index) {
    Slot& slot = slots_[index % slotCount_];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return index < written_ + slotCount_; });
    }
    const bool made = !failed_ && makeStripe(layout_, index, slot.stripe);
    std::lock_guard<std::mutex> lock(mutex_);
    slot.made = made;
    slot.ready = true;
    writeReady();
    room_.notify_all();
  }

  // Under the lock: every stripe that is next in order goes out, so reports come one at a
  // time and in order, whichever thread finished last.
  void writeReady() {
    for (Slot* slot = &slots_[written_ % slotCount_]; written_ < layout_.stripes && slot->ready;
         slot = &slots_[written_ % slotCount_]) {
      const bool last = written_ == layout_.stripes - 1;
      if (!slot->made) failed_ = true;
      if (!failed_) {
        // Adler-32's combination uses the second length only modulo 65521.
        adler_ = written_ == 0 ? slot->stripe.adler
                               : adler32_combine(adler_, slot->stripe.adler,
                                                 z_off_t(slot->stripe.filtered % 65521));
        errno = 0;
        if (!writeStripe(file_, slot->stripe, last ? &adler_ : nullptr)) {
          // errno is the failed write's here, in the thread that wrote.
          error_ = errno ? errno : EIO;
          failed_ = true;
        }
      }
      *slot = Slot();
      ++written_;
      if (!last && !failed_) reportSaveProgress(progress_, written_, layout_.stripes);
    }
  }

  FILE* file_;
  const Layout& layout_;
  const SaveProgress& progress_;
  const int slotCount_;
  std::unique_ptr<Slot[]> slots_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::atomic<int> claimed_{0};
  std::atomic<bool> failed_{false};
  int written_ = 0;  // under mutex_
  uLong adler_ = 1;  // under mutex_
  int error_ = 0;    // under mutex_: errno of the write that failed
};

// The chunks written on the calling thread fail with their write's errno.
bool writeFile(FILE* file, const Raster& raster, const SaveProgress& progress,
               const std::vector<Ancillary>& chunks, std::string& reason) {
  const size_t rowBytes = raster.rowBytes();
  Bytes zeros = allocate(rowBytes);
  if (!zeros) {
    reason = outOfMemory;
    return false;
  }
  std::memset(zeros.get(), 0, rowBytes);
  const Layout layout = layoutOf(raster, zeros.get());
  errno = 0;
  if (!writeHeader(file, raster, chunks)) {
    reason = systemReason(errno);
    return false;
  }
  StripeQueue stripes(file, layout, progress);
  if (!stripes.run()) {
    reason = stripes.reason();
    return false;
  }
  errno = 0;
  if (!writeChunk(file, "IEND", nullptr, 0)) {
    reason = systemReason(errno);
    return false;
  }
  return true;
}

bool writeRaster(const Raster& raster, const char* path, const SaveProgress& progress,
                 const EmbeddedData& metadata, std::string* reason) {
  const std::vector<Ancillary> chunks = chunksOf(metadata);
  return writeExplained(
      path,
      [&](FILE* file, std::string& why) { return writeFile(file, raster, progress, chunks, why); },
      reason);
}

// The image's samples as big-endian words, or null when there is no memory for them.
Bytes wordsOf(const FloatImage& image) {
  const size_t count = image.sampleCount();
  Bytes words = allocate(count * 2);
  if (!words) return words;
  const float* samples = image.pixels.get();
  unsigned char* out = words.get();
  const int64_t rows = image.height;
  const size_t rowSamples = size_t(image.width) * size_t(image.channels);
#pragma omp parallel for schedule(static) num_threads(threadsFor(count))
  for (int64_t y = 0; y < rows; ++y)
    for (size_t i = size_t(y) * rowSamples, end = i + rowSamples; i < end; ++i) {
      const uint16_t word = wordOfSample(samples[i]);
      out[2 * i] = static_cast<unsigned char>(word >> 8);
      out[2 * i + 1] = static_cast<unsigned char>(word);
    }
  return words;
}

}  // namespace

bool writePng(const Fl_RGB_Image* picture, const char* path, const SaveProgress& progress,
              const EmbeddedData& metadata, std::string* reason) {
  const std::string refused = refusedPicture(picture, path);
  if (!refused.empty()) {
    if (reason) *reason = refused;
    return false;
  }
  const Raster raster{reinterpret_cast<const unsigned char*>(picture->array), picture->w(),
                      picture->h(), picture->d(), 1};
  return writeRaster(raster, path, progress, metadata, reason);
}

bool writePng16(const FloatImage* image, const char* path, const SaveProgress& progress,
                const EmbeddedData& metadata, std::string* reason) {
  std::string refused = refusedImage(image, path);
  const Bytes words = refused.empty() ? wordsOf(*image) : Bytes();
  if (refused.empty() && !words) refused = outOfMemory;
  if (!refused.empty()) {
    if (reason) *reason = refused;
    return false;
  }
  const Raster raster{words.get(), image->width, image->height, image->channels, 2};
  return writeRaster(raster, path, progress, metadata, reason);
}
