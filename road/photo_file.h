// A photo's file in memory, read whole from a path or gathered from a stream, with the
// memory it holds told as it grows.
#pragma once

#include "codecs/picture_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Bytes gathered a step at a time: realloc grows a large block by remapping its pages, where
// a new block and a copy would hold the bytes twice.
class GrowingBuffer {
public:
  GrowingBuffer() = default;
  ~GrowingBuffer();
  GrowingBuffer(GrowingBuffer&& other) noexcept;
  GrowingBuffer& operator=(GrowingBuffer&& other) noexcept;

  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t room() const { return capacity_ - size_; }
  // Throws std::bad_alloc when the memory is not there, as new does.
  void grow(size_t capacity);
  void added(size_t bytes) { size_ += bytes; }
  void clear();

private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The file as it was read: what readPictureFile tells (status, type, sizes, a path's bytes),
// and the bytes of a stream.
struct PhotoFile {
  PictureFile file;
  GrowingBuffer gathered;

  const unsigned char* bytes() const { return file.bytes ? file.bytes.get() : gathered.data(); }
  size_t length() const { return file.bytes ? file.length : gathered.size(); }
  // Lets go of the bytes, once the picture is decoded.
  void release();
};

// The regular file at the path, as readPictureFile reads it.
PhotoFile readPhoto(const std::string& path, uint64_t maxBytes);

// The bytes a reader holds from now on: told before it takes more, and after it let go.
using MemoryHeld = std::function<void(uint64_t bytes)>;

// The stream whole when it is at most maxBytes (and 2 GB) long, gathered in steps of a
// sixteenth of that, each step's memory told before it is read. Beyond that it is still read
// to its end (up to 2 GB), with nothing kept, so that the size it had can be told
// (fileBytes, with readTooLarge). The type is the one its bytes show, readNotPicture when
// they show none.
PhotoFile readPhotoStream(std::FILE* in, uint64_t maxBytes, const MemoryHeld& held);
