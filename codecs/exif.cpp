// A bounded reader and rewriter of the TIFF structure inside EXIF blocks: every count and
// offset is checked against the length in 64 bits, and only a fixed set of directories is read.
//
// Which directories: IFD0, the Exif directory (0x8769) and the GPS one (0x8825) that IFD0
// points to, and the Interoperability one (0xA005) that the Exif directory points to. Nothing
// else is followed, so there is no recursion, and every loop runs over a directory's entries,
// whose count the length bounds. A directory reached twice is a loop and counts as damage.
//
// What an output keeps: the copy has IFD0's link to the next directory (IFD1, the thumbnail)
// set to 0 and its orientation entry rewritten as SHORT 1. It is cut after the last byte that
// the directories above and their values reach, but only when IFD1, its values and its
// thumbnail (0x0201/0x0202) all lie beyond that point, the usual layout. Otherwise (IFD1 among
// the kept data, unreadable, or absent) the length stays: bytes past that point may still be
// reached by what this reader does not follow (a maker note's own offsets), and a thumbnail
// that nothing links to is harmless.
#include "codecs/exif.h"

#include <cstdint>

namespace {

constexpr uint16_t orientationTag = 0x0112;
constexpr uint16_t exifDirectoryTag = 0x8769;
constexpr uint16_t gpsDirectoryTag = 0x8825;
constexpr uint16_t interoperabilityTag = 0xA005;
constexpr uint16_t thumbnailStartTag = 0x0201;
constexpr uint16_t thumbnailLengthTag = 0x0202;
constexpr uint16_t typeShort = 3;
constexpr uint16_t typeLong = 4;
constexpr uint16_t typeIfd = 13;
constexpr uint64_t entryBytes = 12;
constexpr uint64_t headerBytes = 8;

// Bytes of one value of each TIFF type (1 BYTE … 13 IFD); 0 for a type TIFF does not define.
uint64_t typeBytes(uint16_t type) {
  static const unsigned char sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? sizes[type] : 0;
}

// The TIFF bytes with their byte order; reads of bytes outside them are refused by the callers.
class Tiff {
public:
  Tiff(const unsigned char* bytes, size_t length) : bytes_(bytes), length_(length) {
    if (!bytes || length < headerBytes) return;
    const bool intel = bytes[0] == 'I' && bytes[1] == 'I';
    const bool motorola = bytes[0] == 'M' && bytes[1] == 'M';
    bigEndian_ = motorola;
    valid_ = (intel || motorola) && read16(2) == 42;
  }

  bool valid() const { return valid_; }
  bool bigEndian() const { return bigEndian_; }
  bool holds(uint64_t at, uint64_t count) const { return at <= length_ && count <= length_ - at; }

  uint32_t read16(uint64_t at) const {
    const unsigned char* p = bytes_ + at;
    return bigEndian_ ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
  }
  uint32_t read32(uint64_t at) const {
    return bigEndian_ ? read16(at) << 16 | read16(at + 2) : read16(at + 2) << 16 | read16(at);
  }

private:
  const unsigned char* bytes_;
  uint64_t length_;
  bool bigEndian_ = false;
  bool valid_ = false;
};

// One directory entry, its value's place checked to lie inside the bytes.
struct Entry {
  uint64_t at = 0;  // the entry's first byte
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t valueAt = 0;  // in the entry itself for values of up to 4 bytes
  uint64_t valueBytes = 0;
  bool outOfLine() const { return valueBytes > 4; }
};

// A directory whose entries and link to the next one lie inside the bytes.
struct Directory {
  uint64_t at = 0;
  uint32_t count = 0;
  uint64_t end() const { return at + 2 + count * entryBytes + 4; }
  uint64_t linkAt() const { return at + 2 + count * entryBytes; }
};

bool readDirectory(const Tiff& tiff, uint64_t at, Directory& directory) {
  if (at < headerBytes || !tiff.holds(at, 2)) return false;
  directory.at = at;
  directory.count = tiff.read16(at);
  return tiff.holds(at + 2, directory.count * entryBytes + 4);
}

// False for a type TIFF does not define or a value beyond the bytes.
bool readEntry(const Tiff& tiff, const Directory& directory, uint32_t index, Entry& entry) {
  entry.at = directory.at + 2 + index * entryBytes;
  entry.tag = uint16_t(tiff.read16(entry.at));
  entry.type = uint16_t(tiff.read16(entry.at + 2));
  entry.count = tiff.read32(entry.at + 4);
  const uint64_t size = typeBytes(entry.type);
  if (size == 0) return false;
  entry.valueBytes = size * entry.count;
  entry.valueAt = entry.outOfLine() ? tiff.read32(entry.at + 8) : entry.at + 8;
  return tiff.holds(entry.valueAt, entry.valueBytes);
}

// The value of an entry holding one LONG (or IFD offset), such as a directory's place; 0 for
// any other entry.
uint64_t oneLongOf(const Tiff& tiff, const Entry& entry) {
  if ((entry.type != typeLong && entry.type != typeIfd) || entry.count != 1) return 0;
  return tiff.read32(entry.valueAt);
}

// The orientation entry of IFD0 gives its value only as a SHORT of count 1 within 1 … 8.
int orientationOf(const Tiff& tiff, const Entry& entry) {
  if (entry.type != typeShort || entry.count != 1) return 1;
  const uint32_t value = tiff.read16(entry.valueAt);
  return value >= 1 && value <= 8 ? int(value) : 1;
}

// The directories an output keeps, read and checked, with the end of all they reach.
class KeptStructure {
public:
  explicit KeptStructure(const Tiff& tiff) : tiff_(tiff), extent_(headerBytes) {}

  // False when any kept directory or value is damaged, or a directory comes twice.
  bool read() {
    pending_[pendingCount_++] = tiff_.read32(4);
    for (unsigned next = 0; next < pendingCount_; ++next)
      if (!readKept(pending_[next], next == 0)) return false;
    return true;
  }

  uint64_t extent() const { return extent_; }
  const Directory& first() const { return first_; }
  bool hasOrientation() const { return orientationAt_ != 0; }
  uint64_t orientationAt() const { return orientationAt_; }

private:
  // IFD0 (first) may point to the Exif and GPS directories, the Exif one to the
  // Interoperability one: at most four directories, so the list is fixed in size.
  bool readKept(uint64_t at, bool first) {
    Directory directory;
    if (!readDirectory(tiff_, at, directory)) return false;
    if (first) first_ = directory;
    reach(directory.end());
    for (uint32_t i = 0; i < directory.count; ++i) {
      Entry entry;
      if (!readEntry(tiff_, directory, i, entry)) return false;
      if (entry.outOfLine()) reach(entry.valueAt + entry.valueBytes);
      if (first && entry.tag == orientationTag && orientationAt_ == 0) orientationAt_ = entry.at;
      const bool followed = first ? entry.tag == exifDirectoryTag || entry.tag == gpsDirectoryTag
                                  : entry.tag == interoperabilityTag && at == exifAt_;
      if (followed && !follow(entry, first && entry.tag == exifDirectoryTag)) return false;
    }
    return true;
  }

  bool follow(const Entry& entry, bool isExif) {
    const uint64_t at = oneLongOf(tiff_, entry);
    if (at == 0) return false;
    for (unsigned i = 0; i < pendingCount_; ++i)
      if (pending_[i] == at) return false;
    if (pendingCount_ == maxDirectories) return false;
    pending_[pendingCount_++] = at;
    if (isExif) exifAt_ = at;
    return true;
  }

  void reach(uint64_t end) {
    if (end > extent_) extent_ = end;
  }

  static constexpr unsigned maxDirectories = 4;
  const Tiff& tiff_;
  uint64_t extent_;
  uint64_t pending_[maxDirectories] = {};
  unsigned pendingCount_ = 0;
  uint64_t exifAt_ = 0;
  uint64_t orientationAt_ = 0;
  Directory first_;
};

// The first byte of IFD1, its values and its thumbnail, or 0 when IFD1 cannot be read whole.
uint64_t thumbnailStart(const Tiff& tiff, uint64_t at) {
  Directory directory;
  if (!readDirectory(tiff, at, directory)) return 0;
  uint64_t start = at;
  uint64_t dataAt = 0, dataBytes = 0;
  for (uint32_t i = 0; i < directory.count; ++i) {
    Entry entry;
    if (!readEntry(tiff, directory, i, entry)) return 0;
    if (entry.outOfLine() && entry.valueAt < start) start = entry.valueAt;
    if (entry.tag == thumbnailStartTag) dataAt = oneLongOf(tiff, entry);
    if (entry.tag == thumbnailLengthTag) dataBytes = oneLongOf(tiff, entry);
  }
  if (dataBytes == 0) return start;
  if (!tiff.holds(dataAt, dataBytes)) return 0;
  return dataAt < start ? dataAt : start;
}

void write16(std::vector<unsigned char>& out, uint64_t at, uint32_t value, bool bigEndian) {
  out[at + (bigEndian ? 0 : 1)] = static_cast<unsigned char>(value >> 8);
  out[at + (bigEndian ? 1 : 0)] = static_cast<unsigned char>(value);
}

void write32(std::vector<unsigned char>& out, uint64_t at, uint32_t value, bool bigEndian) {
  write16(out, at + (bigEndian ? 0 : 2), value >> 16, bigEndian);
  write16(out, at + (bigEndian ? 2 : 0), value & 0xFFFFu, bigEndian);
}

}  // namespace

int exifOrientation(const unsigned char* tiff, size_t length) {
  const Tiff view(tiff, length);
  Directory directory;
  if (!view.valid() || !readDirectory(view, view.read32(4), directory)) return 1;
  for (uint32_t i = 0; i < directory.count; ++i) {
    Entry entry;
    if (!readEntry(view, directory, i, entry)) return 1;
    if (entry.tag == orientationTag) return orientationOf(view, entry);
  }
  return 1;
}

std::vector<unsigned char> exifForOutput(const unsigned char* tiff, size_t length) {
  const Tiff view(tiff, length);
  if (!view.valid()) return {};
  KeptStructure kept(view);
  if (!kept.read()) return {};
  const uint64_t thumbnailAt = view.read32(kept.first().linkAt());
  const uint64_t thumbnailFrom = thumbnailAt == 0 ? 0 : thumbnailStart(view, thumbnailAt);
  const bool cut = thumbnailFrom != 0 && thumbnailFrom >= kept.extent();
  std::vector<unsigned char> out(tiff, tiff + (cut ? kept.extent() : length));
  const bool big = view.bigEndian();
  write32(out, kept.first().linkAt(), 0, big);
  if (kept.hasOrientation()) {
    const uint64_t at = kept.orientationAt();
    write16(out, at + 2, typeShort, big);
    write32(out, at + 4, 1, big);
    write32(out, at + 8, 0, big);
    write16(out, at + 8, 1, big);
  }
  return out;
}
