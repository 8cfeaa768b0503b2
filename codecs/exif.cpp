// A bounded reader and rewriter of the TIFF structure inside EXIF blocks: every count and
// offset is checked against the length in 64 bits, and only a fixed set of directories is read.
//
// Which directories: IFD0, the Exif directory (0x8769) and the GPS one (0x8825) that IFD0
// points to, and the Interoperability one (0xA005) that the Exif directory points to; to tell
// a camera's raw file, the first few SubIFDs (0x014A) IFD0 lists, one level deep. Nothing
// else is followed, so there is no recursion, and every loop runs over a directory's entries,
// whose count the length bounds. A directory reached twice is a loop and counts as damage, as
// do two that share bytes.
//
// The orientation is the one exiftool and ImageMagick report: the first Orientation entry met
// reading IFD0's entries in their order, the Exif directory's read where IFD0 links to it
// (Orientation belongs in IFD0, yet both tools read it there too and turn the picture by it).
// Its first value counts, in any of the integer forms (BYTE, SHORT, LONG, their signed forms,
// UNDEFINED), which both tools read alike; text, fractions and floats they read differently
// from each other, so those stand as stored.
//
// What an output keeps: the copy has IFD0's link to the next directory (IFD1, the thumbnail)
// set to 0 and exactly one orientation entry, rewritten as SHORT 1: IFD0's first, or the Exif
// directory's where IFD0 has none; every other one is taken out of its directory, so that no
// reader finds a second value. After a conversion to sRGB, ColorSpace becomes 1 and an
// InteropIndex R03 (Adobe RGB, DCF's option files) becomes R98, what sRGB camera files carry.
// The copy is cut after the last byte that the directories above and their values reach, but
// only when IFD1, its values and its thumbnail (0x0201/0x0202) all lie beyond that point, the
// usual layout. Otherwise (IFD1 among the kept data, unreadable, or absent) the length stays:
// bytes past that point may still be reached by what this reader does not follow (a maker
// note's own offsets), and a thumbnail that nothing links to is harmless.
#include "codecs/exif.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr uint16_t orientationTag = 0x0112;
constexpr uint16_t exifDirectoryTag = 0x8769;
constexpr uint16_t gpsDirectoryTag = 0x8825;
constexpr uint16_t interoperabilityTag = 0xA005;
constexpr uint16_t thumbnailStartTag = 0x0201;
constexpr uint16_t thumbnailLengthTag = 0x0202;
constexpr uint16_t colourSpaceTag = 0xA001;
constexpr uint16_t makerNoteTag = 0x927C;
constexpr uint16_t dngVersionTag = 0xC612;
constexpr uint16_t interopIndexTag = 0x0001;  // in the Interoperability directory
constexpr uint16_t typeAscii = 2;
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
  const unsigned char* bytes() const { return bytes_; }
  bool holds(uint64_t at, uint64_t count) const { return at <= length_ && count <= length_ - at; }

  uint32_t read8(uint64_t at) const { return bytes_[at]; }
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

// BYTE, SHORT, LONG, SBYTE, UNDEFINED, SSHORT and SLONG: a signed value read as unsigned is
// either the same small number or one far outside 1 … 8.
bool integerType(uint16_t type) {
  return type == 1 || type == typeShort || type == typeLong || (type >= 6 && type <= 9);
}

// An orientation entry's first value when it is one of 1 … 8 in an integer form, else 1.
int orientationOf(const Tiff& tiff, const Entry& entry) {
  if (!integerType(entry.type) || entry.count == 0) return 1;
  const uint64_t size = typeBytes(entry.type);
  const uint32_t value = size == 1   ? tiff.read8(entry.valueAt)
                         : size == 2 ? tiff.read16(entry.valueAt)
                                     : tiff.read32(entry.valueAt);
  return value >= 1 && value <= 8 ? int(value) : 1;
}

// The first orientation entry in exiftool's reading order: IFD0's entries one by one, the
// Exif directory's where IFD0 links to it. False when there is none, or when IFD0 is damaged
// before it; a damaged Exif directory is passed over, as exiftool passes over it. Only the
// first link to it is followed, so the entries read are at most those of two directories.
bool firstOrientation(const Tiff& tiff, Entry& found) {
  Directory first;
  if (!readDirectory(tiff, tiff.read32(4), first)) return false;
  bool exifRead = false;
  for (uint32_t i = 0; i < first.count; ++i) {
    Entry entry;
    if (!readEntry(tiff, first, i, entry)) return false;
    if (entry.tag == orientationTag) {
      found = entry;
      return true;
    }
    Directory exif;
    const uint64_t exifAt = entry.tag == exifDirectoryTag && !exifRead ? oneLongOf(tiff, entry) : 0;
    if (exifAt == 0) continue;
    exifRead = true;
    if (exifAt == first.at || !readDirectory(tiff, exifAt, exif)) continue;
    for (uint32_t k = 0; k < exif.count && readEntry(tiff, exif, k, found); ++k)
      if (found.tag == orientationTag) return true;
  }
  return false;
}

enum class Role { first, exif, gps, interoperability };

struct KeptDirectory {
  Directory directory;
  Role role = Role::first;
};

// The directories an output keeps, read and checked, with the end of all they reach.
class KeptStructure {
public:
  explicit KeptStructure(const Tiff& tiff) : tiff_(tiff), extent_(headerBytes) {}

  // False when any kept directory or value is damaged, or a directory comes twice.
  bool read() {
    pending_[pendingCount_++] = {tiff_.read32(4), Role::first};
    for (unsigned next = 0; next < pendingCount_; ++next)
      if (!readKept(next)) return false;
    return true;
  }

  uint64_t extent() const { return extent_; }
  unsigned count() const { return pendingCount_; }
  const KeptDirectory& at(unsigned index) const { return kept_[index]; }
  const Directory& first() const { return kept_[0].directory; }

private:
  struct Pending {
    uint64_t at;
    Role role;
  };

  // IFD0 may point to the Exif and GPS directories, the Exif one to the Interoperability
  // one: at most four directories, so the list is fixed in size.
  bool readKept(unsigned index) {
    const Pending pending = pending_[index];
    KeptDirectory& kept = kept_[index];
    kept.role = pending.role;
    if (!readDirectory(tiff_, pending.at, kept.directory)) return false;
    for (unsigned other = 0; other < index; ++other)
      if (overlap(kept.directory, kept_[other].directory)) return false;
    reach(kept.directory.end());
    for (uint32_t i = 0; i < kept.directory.count; ++i) {
      Entry entry;
      if (!readEntry(tiff_, kept.directory, i, entry)) return false;
      if (entry.outOfLine()) reach(entry.valueAt + entry.valueBytes);
      if (!follow(kept.role, entry)) return false;
    }
    return true;
  }

  // False for a link to a directory that cannot be one: nowhere, or one already listed.
  bool follow(Role from, const Entry& entry) {
    Role role;
    if (from == Role::first && entry.tag == exifDirectoryTag)
      role = Role::exif;
    else if (from == Role::first && entry.tag == gpsDirectoryTag)
      role = Role::gps;
    else if (from == Role::exif && entry.tag == interoperabilityTag)
      role = Role::interoperability;
    else
      return true;
    const uint64_t at = oneLongOf(tiff_, entry);
    if (at == 0) return false;
    for (unsigned i = 0; i < pendingCount_; ++i)
      if (pending_[i].at == at) return false;
    if (pendingCount_ == maxDirectories) return false;
    pending_[pendingCount_++] = {at, role};
    return true;
  }

  void reach(uint64_t end) {
    if (end > extent_) extent_ = end;
  }

  // Directories that share bytes would change each other as the output is rewritten.
  static bool overlap(const Directory& a, const Directory& b) {
    return a.at < b.end() && b.at < a.end();
  }

  static constexpr unsigned maxDirectories = 4;
  const Tiff& tiff_;
  uint64_t extent_;
  Pending pending_[maxDirectories] = {};
  KeptDirectory kept_[maxDirectories];
  unsigned pendingCount_ = 0;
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

// The entry made SHORT 1 in place, whatever its form was.
void rewriteAsShort(std::vector<unsigned char>& out, uint64_t at, uint32_t value, bool big) {
  write16(out, at + 2, typeShort, big);
  write32(out, at + 4, 1, big);
  write32(out, at + 8, 0, big);
  write16(out, at + 8, value, big);
}

// The place of the orientation entry an output keeps: IFD0's first, else the Exif
// directory's first; 0 when neither has one.
uint64_t keptOrientation(const Tiff& tiff, const KeptStructure& kept) {
  for (Role role : {Role::first, Role::exif})
    for (unsigned d = 0; d < kept.count(); ++d) {
      const KeptDirectory& directory = kept.at(d);
      if (directory.role != role) continue;
      for (uint32_t i = 0; i < directory.directory.count; ++i) {
        Entry entry;
        if (readEntry(tiff, directory.directory, i, entry) && entry.tag == orientationTag)
          return entry.at;
      }
    }
  return 0;
}

bool isR03(const Tiff& tiff, const Entry& entry) {
  return entry.type == typeAscii && entry.count >= 3 && tiff.read8(entry.valueAt) == 'R' &&
         tiff.read8(entry.valueAt + 1) == '0' && tiff.read8(entry.valueAt + 2) == '3';
}

// One kept directory's entries rewritten in the copy as an output carries them, in one pass:
// an entry taken out leaves its place to the ones after it, the directory's link moves up
// with them, the bytes freed at the end are zeroed and the count goes down. The entries were
// all checked by KeptStructure::read.
void rewriteDirectory(const Tiff& tiff, const KeptDirectory& kept, uint64_t orientationAt,
                      bool toSrgb, std::vector<unsigned char>& out) {
  const bool big = tiff.bigEndian();
  const Directory& directory = kept.directory;
  const bool mainDirectory = kept.role == Role::first || kept.role == Role::exif;
  uint64_t to = directory.at + 2;  // where the next entry kept goes
  for (uint32_t i = 0; i < directory.count; ++i) {
    Entry entry;
    readEntry(tiff, directory, i, entry);
    const bool orientation = mainDirectory && entry.tag == orientationTag;
    if (orientation && entry.at != orientationAt) continue;
    if (to != entry.at) std::memmove(out.data() + to, out.data() + entry.at, size_t(entryBytes));
    const uint64_t valueAt = entry.outOfLine() ? entry.valueAt : to + 8;
    if (orientation || (toSrgb && mainDirectory && entry.tag == colourSpaceTag)) {
      rewriteAsShort(out, to, 1, big);
    } else if (toSrgb && kept.role == Role::interoperability && entry.tag == interopIndexTag &&
               isR03(tiff, entry)) {
      out[valueAt + 1] = '9';
      out[valueAt + 2] = '8';
    }
    to += entryBytes;
  }
  if (to == directory.linkAt()) return;
  std::memmove(out.data() + to, out.data() + directory.linkAt(), 4);
  std::memset(out.data() + to + 4, 0, size_t(directory.end() - to - 4));
  write16(out, directory.at, uint32_t((to - directory.at - 2) / entryBytes), big);
}

constexpr uint16_t compressionTag = 259;
constexpr uint16_t photometricTag = 262;
constexpr uint16_t subDirectoriesTag = 330;
// SubIFDs beyond these are not looked at: cameras write one to three (raw, previews).
constexpr uint32_t subDirectoriesRead = 8;

// The first value of a SHORT, LONG or IFD entry, else 0.
uint32_t firstValueOf(const Tiff& tiff, const Entry& entry) {
  if (entry.count == 0) return 0;
  if (entry.type == typeShort) return tiff.read16(entry.valueAt);
  return entry.type == typeLong || entry.type == typeIfd ? tiff.read32(entry.valueAt) : 0;
}

// What a directory says of the image it holds, for telling a camera's sensor data.
struct ImageKind {
  bool dng = false;
  uint32_t photometric = 0;
  uint32_t compression = 0;
  Entry subDirectories;  // count 0 when there are none
};

bool readImageKind(const Tiff& tiff, uint64_t at, ImageKind& kind) {
  Directory directory;
  if (!readDirectory(tiff, at, directory)) return false;
  for (uint32_t i = 0; i < directory.count; ++i) {
    Entry entry;
    if (!readEntry(tiff, directory, i, entry)) continue;
    if (entry.tag == dngVersionTag) kind.dng = true;
    if (entry.tag == photometricTag) kind.photometric = firstValueOf(tiff, entry);
    if (entry.tag == compressionTag) kind.compression = firstValueOf(tiff, entry);
    if (entry.tag == subDirectoriesTag) kind.subDirectories = entry;
  }
  return true;
}

// A colour filter array or linear raw photometric, or a compression only camera makers use:
// Sony's (32767), Nikon's and Epson's packed (32769), Samsung's (32770), Nikon's NEF (34713),
// Kodak's (65000) and Pentax's (65535).
bool sensorImage(const ImageKind& kind) {
  if (kind.photometric == 32803 || kind.photometric == 34892) return true;
  static const uint32_t cameraCompressions[] = {32767, 32769, 32770, 34713, 65000, 65535};
  for (uint32_t compression : cameraCompressions)
    if (kind.compression == compression) return true;
  return false;
}

}  // namespace

bool tiffHoldsSensorData(const unsigned char* tiff, size_t length) {
  const Tiff view(tiff, length);
  ImageKind first;
  if (!view.valid() || !readImageKind(view, view.read32(4), first)) return false;
  if (first.dng || sensorImage(first)) return true;
  const Entry& subs = first.subDirectories;
  const uint64_t step = typeBytes(subs.type);
  if (subs.type != typeLong && subs.type != typeIfd) return false;
  for (uint32_t i = 0; i < subs.count && i < subDirectoriesRead; ++i) {
    ImageKind sub;
    if (readImageKind(view, view.read32(subs.valueAt + i * step), sub) && sensorImage(sub))
      return true;
  }
  return false;
}

int exifOrientation(const unsigned char* tiff, size_t length) {
  const Tiff view(tiff, length);
  Entry entry;
  if (!view.valid() || !firstOrientation(view, entry)) return 1;
  return orientationOf(view, entry);
}

bool exifHasOrientation(const unsigned char* tiff, size_t length) {
  const Tiff view(tiff, length);
  Entry entry;
  return view.valid() && firstOrientation(view, entry);
}

std::vector<unsigned char> exifForOutput(const unsigned char* tiff, size_t length, bool toSrgb) {
  const Tiff view(tiff, length);
  if (!view.valid()) return {};
  KeptStructure kept(view);
  if (!kept.read()) return {};
  const uint64_t thumbnailAt = view.read32(kept.first().linkAt());
  const uint64_t thumbnailFrom = thumbnailAt == 0 ? 0 : thumbnailStart(view, thumbnailAt);
  const bool cut = thumbnailFrom != 0 && thumbnailFrom >= kept.extent();
  std::vector<unsigned char> out(tiff, tiff + (cut ? kept.extent() : length));
  write32(out, kept.first().linkAt(), 0, view.bigEndian());
  const uint64_t orientationAt = keptOrientation(view, kept);
  for (unsigned d = 0; d < kept.count(); ++d)
    rewriteDirectory(view, kept.at(d), orientationAt, toSrgb, out);
  return out;
}

namespace {

// The entries of a TIFF file's first directory that an EXIF block carries: description,
// make, model, orientation, resolution and its unit, software, date, artist, copyright.
bool describesPicture(uint16_t tag) {
  static const uint16_t kept[] = {0x010E, 0x010F, 0x0110, orientationTag, 0x011A, 0x011B,
                                  0x0128, 0x0131, 0x0132, 0x013B,         0x8298};
  return std::find(std::begin(kept), std::end(kept), tag) != std::end(kept);
}

// A directory all of whose entries can be read.
bool readable(const Tiff& tiff, uint64_t at, Directory& directory) {
  if (!readDirectory(tiff, at, directory)) return false;
  Entry entry;
  for (uint32_t i = 0; i < directory.count; ++i)
    if (!readEntry(tiff, directory, i, entry)) return false;
  return true;
}

// Directories copied one after another into a new structure, each followed by its values.
class Relocation {
public:
  explicit Relocation(const Tiff& tiff) : tiff_(tiff) {
    const bool big = tiff.bigEndian();
    out_ = {static_cast<unsigned char>(big ? 'M' : 'I'),
            static_cast<unsigned char>(big ? 'M' : 'I'),
            0,
            0,
            0,
            0,
            0,
            0};
    write16(out_, 2, 42, big);
    write32(out_, 4, uint32_t(headerBytes), big);
  }

  // The kept entries of the directory appended; where it starts, and through linkAt the
  // place of each entry whose tag is one of the links (0 where there is none).
  template <class Keep>
  uint64_t append(const Directory& directory, const Keep& keep, uint64_t (&linkAt)[2]) {
    std::vector<Entry> entries;
    Entry entry;
    for (uint32_t i = 0; i < directory.count; ++i)
      if (readEntry(tiff_, directory, i, entry) && keep(entry)) entries.push_back(entry);
    const bool big = tiff_.bigEndian();
    const uint64_t start = out_.size();
    out_.resize(size_t(start + 2 + entries.size() * entryBytes + 4), 0);
    write16(out_, start, uint32_t(entries.size()), big);
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const uint64_t to = start + 2 + i * entryBytes;
      std::memcpy(out_.data() + to, bytesAt(e.at), size_t(entryBytes));
      if (e.tag == exifDirectoryTag) linkAt[0] = to;
      if (e.tag == gpsDirectoryTag) linkAt[1] = to;
      if (!e.outOfLine()) continue;
      write32(out_, to + 8, uint32_t(out_.size()), big);
      out_.insert(out_.end(), bytesAt(e.valueAt), bytesAt(e.valueAt) + e.valueBytes);
      if (out_.size() % 2 != 0) out_.push_back(0);
    }
    return start;
  }

  void link(uint64_t entryAt, uint64_t directoryAt) {
    write32(out_, entryAt + 8, uint32_t(directoryAt), tiff_.bigEndian());
  }

  std::vector<unsigned char> take() { return std::move(out_); }

private:
  const unsigned char* bytesAt(uint64_t at) const { return tiff_.bytes() + at; }

  const Tiff& tiff_;
  std::vector<unsigned char> out_;
};

}  // namespace

std::vector<unsigned char> exifOfTiffFile(const unsigned char* file, size_t length) {
  const Tiff tiff(file, length);
  Directory first;
  if (!tiff.valid() || !readDirectory(tiff, tiff.read32(4), first)) return {};
  // The Exif and GPS directories that can be copied, each once and never the first one.
  Directory linked[2];
  bool usable[2] = {false, false};
  Entry entry;
  for (uint32_t i = 0; i < first.count; ++i) {
    if (!readEntry(tiff, first, i, entry)) continue;
    const int which = entry.tag == exifDirectoryTag ? 0 : entry.tag == gpsDirectoryTag ? 1 : -1;
    const uint64_t at = which < 0 ? 0 : oneLongOf(tiff, entry);
    if (at == 0 || at == first.at || usable[which]) continue;
    usable[which] = readable(tiff, at, linked[which]);
  }
  if (usable[0] && usable[1] && linked[0].at == linked[1].at) usable[1] = false;
  Relocation copy(tiff);
  uint64_t linkAt[2] = {0, 0};
  const uint64_t firstAt = copy.append(
      first,
      [&](const Entry& e) {
        if (e.tag == exifDirectoryTag) return usable[0] && oneLongOf(tiff, e) == linked[0].at;
        if (e.tag == gpsDirectoryTag) return usable[1] && oneLongOf(tiff, e) == linked[1].at;
        return describesPicture(e.tag);
      },
      linkAt);
  uint64_t ignored[2] = {0, 0};
  for (int which = 0; which < 2; ++which) {
    if (linkAt[which] == 0) continue;
    const uint64_t at = copy.append(
        linked[which],
        [&](const Entry& e) {
          return which == 1 || (e.tag != makerNoteTag && e.tag != interoperabilityTag);
        },
        ignored);
    copy.link(linkAt[which], at);
  }
  std::vector<unsigned char> out = copy.take();
  if (out[firstAt] == 0 && out[firstAt + 1] == 0) out.clear();  // no entry in the first directory
  return out;
}

namespace {

bool linkTag(uint16_t tag) {
  return tag == exifDirectoryTag || tag == gpsDirectoryTag || tag == interoperabilityTag;
}

// The entry's values as numbers or bytes; its place was checked by KeptStructure::read.
ExifField fieldOf(const Tiff& tiff, const Entry& entry, ExifPart part) {
  ExifField field;
  field.part = part;
  field.tag = entry.tag;
  field.type = entry.type;
  const uint64_t size = typeBytes(entry.type);
  for (uint64_t i = 0; i < entry.count; ++i) {
    const uint64_t at = entry.valueAt + i * size;
    switch (entry.type) {
      case 3:
        field.numbers.push_back(tiff.read16(at));
        break;
      case 4:
      case 13:
        field.numbers.push_back(tiff.read32(at));
        break;
      case 6:
        field.numbers.push_back(int8_t(tiff.read8(at)));
        break;
      case 8:
        field.numbers.push_back(int16_t(tiff.read16(at)));
        break;
      case 9:
        field.numbers.push_back(int32_t(tiff.read32(at)));
        break;
      case 5:
      case 10: {
        const bool sign = entry.type == 10;
        const double top = sign ? double(int32_t(tiff.read32(at))) : tiff.read32(at);
        const double bottom = sign ? double(int32_t(tiff.read32(at + 4))) : tiff.read32(at + 4);
        field.numbers.push_back(bottom == 0 ? 0 : top / bottom);
        break;
      }
      case 11: {
        const uint32_t bits = tiff.read32(at);
        float value;
        std::memcpy(&value, &bits, 4);
        field.numbers.push_back(value);
        break;
      }
      case 12: {
        const uint64_t bits = uint64_t(tiff.read32(at + (tiff.bigEndian() ? 0 : 4))) << 32 |
                              tiff.read32(at + (tiff.bigEndian() ? 4 : 0));
        double value;
        std::memcpy(&value, &bits, 8);
        field.numbers.push_back(value);
        break;
      }
      default:
        field.bytes.push_back(static_cast<unsigned char>(tiff.read8(at)));
    }
  }
  return field;
}

}  // namespace

std::vector<ExifField> exifFields(const unsigned char* tiff, size_t length) {
  const Tiff view(tiff, length);
  if (!view.valid()) return {};
  KeptStructure kept(view);
  if (!kept.read()) return {};
  std::vector<ExifField> fields;
  for (unsigned d = 0; d < kept.count(); ++d) {
    const KeptDirectory& directory = kept.at(d);
    if (directory.role == Role::interoperability) continue;
    const ExifPart part = directory.role == Role::first  ? ExifPart::first
                          : directory.role == Role::exif ? ExifPart::exif
                                                         : ExifPart::gps;
    for (uint32_t i = 0; i < directory.directory.count; ++i) {
      Entry entry;
      readEntry(view, directory.directory, i, entry);
      if (!linkTag(entry.tag)) fields.push_back(fieldOf(view, entry, part));
    }
  }
  return fields;
}
