// Reading a photo's bytes: the path through readPictureFile, a stream gathered step by step
// within the memory its reader may hold.
#include "road/photo_file.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

GrowingBuffer::~GrowingBuffer() { std::free(data_); }

GrowingBuffer::GrowingBuffer(GrowingBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowingBuffer& GrowingBuffer::operator=(GrowingBuffer&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

void GrowingBuffer::grow(size_t capacity) {
  void* grown = std::realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(grown);
  capacity_ = capacity;
}

void GrowingBuffer::clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void PhotoFile::release() {
  file.bytes.reset();
  gathered.clear();
}

PhotoFile readPhoto(const std::string& path, uint64_t maxBytes) {
  PhotoFile photo;
  photo.file = readPictureFile(path.c_str(), maxBytes);
  return photo;
}

PhotoFile readPhotoStream(std::FILE* in, uint64_t maxBytes, const MemoryHeld& held) {
  PhotoFile photo;
  GrowingBuffer& bytes = photo.gathered;
  const uint64_t limit = std::min(maxBytes, largestPictureFile);
  const uint64_t step = std::max<uint64_t>(limit / 16, 1 << 16);
  unsigned char drain[65536];
  uint64_t total = 0;
  for (;;) {
    if (total <= limit && bytes.room() == 0) {
      const uint64_t capacity = std::min(uint64_t(bytes.size()) + step, limit + 1);
      held(capacity);
      bytes.grow(size_t(capacity));
    }
    const bool keeping = total <= limit;
    unsigned char* into = keeping ? bytes.data() + bytes.size() : drain;
    const size_t n = std::fread(
        into, 1,
        keeping ? bytes.room()
                : size_t(std::min<uint64_t>(sizeof drain, largestPictureFile + 1 - total)),
        in);
    if (n == 0) break;
    total += n;
    if (keeping) bytes.added(n);
    if (total > limit && bytes.data()) {
      bytes.clear();
      held(0);
    }
    if (total > largestPictureFile) break;
  }
  photo.file.fileBytes = total;
  photo.file.type = pictureTypeOf(bytes.data(), bytes.size());
  photo.file.status = total > limit                       ? readTooLarge
                      : photo.file.type == pictureUnknown ? readNotPicture
                                                          : readOk;
  return photo;
}
