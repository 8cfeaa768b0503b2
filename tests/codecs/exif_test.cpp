// Camera data through the decoders: the eight EXIF orientations on a picture whose quadrants
// tell them apart, damaged TIFF structures, and the block that outputs carry on.
#include "codecs/exif.h"
#include "codecs/jpeg_reader.h"
#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "imaging/image.h"
#include "tests/codecs_test_files.h"
#include "tests/jpeg_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

namespace {

using testfiles::append;
using testfiles::Bytes;

// ---- the picture ----

// 32 × 16: quadrants of 16 × 8, whole JPEG blocks, so that each corner keeps its colour.
constexpr int storedWidth = 32;
constexpr int storedHeight = 16;

enum Quadrant { topLeft, topRight, bottomLeft, bottomRight };
const char* const quadrantNames[4] = {"red (stored top left)", "green (stored top right)",
                                      "blue (stored bottom left)", "yellow (stored bottom right)"};
const unsigned char quadrantColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

Bytes quadrantPixels() {
  Bytes pixels;
  for (int y = 0; y < storedHeight; ++y)
    for (int x = 0; x < storedWidth; ++x) {
      const int quadrant = (y < storedHeight / 2 ? 0 : 2) + (x < storedWidth / 2 ? 0 : 1);
      pixels.insert(pixels.end(), quadrantColours[quadrant], quadrantColours[quadrant] + 3);
    }
  return pixels;
}

Bytes quadrantJpeg() {
  testfiles::JpegLayout layout;
  layout.width = storedWidth;
  layout.height = storedHeight;
  return testfiles::encodeJpeg(layout, quadrantPixels());
}

// The quadrant whose colour the pixel is closest to, or −1 when it is none of them.
int quadrantAt(const Fl_RGB_Image* picture, int x, int y) {
  const unsigned char* p = pixelsOf(picture) + (size_t(y) * picture->w() + x) * picture->d();
  for (int q = 0; q < 4; ++q) {
    int distance = 0;
    for (int c = 0; c < 3; ++c) distance += std::abs(p[c] - quadrantColours[q][c]);
    if (distance < 60) return q;
  }
  return -1;
}

// What stands in the corners of the picture as the camera meant it, orientation by
// orientation: the top left, top right, bottom left and bottom right, by stored quadrant.
struct Standing {
  int orientation;
  Quadrant corners[4];
};
const Standing standings[] = {
    {1, {topLeft, topRight, bottomLeft, bottomRight}},
    {2, {topRight, topLeft, bottomRight, bottomLeft}},  // mirrored
    {3, {bottomRight, bottomLeft, topRight, topLeft}},  // upside down
    {4, {bottomLeft, bottomRight, topLeft, topRight}},  // rows reversed
    {5, {topLeft, bottomLeft, topRight, bottomRight}},  // transposed
    {6, {bottomLeft, topLeft, bottomRight, topRight}},  // stored first row on the right
    {7, {bottomRight, topRight, bottomLeft, topLeft}},  // transposed the other way
    {8, {topRight, bottomRight, topLeft, bottomLeft}},  // stored first row on the left
};

// The picture has the size and corners the orientation gives the stored one.
void expectStanding(const Fl_RGB_Image* picture, const Standing& s, const std::string& how) {
  SCOPED_TRACE(how + ", orientation " + std::to_string(s.orientation));
  ASSERT_NE(picture, nullptr);
  const bool across = s.orientation >= 5;
  ASSERT_EQ(picture->w(), across ? storedHeight : storedWidth);
  ASSERT_EQ(picture->h(), across ? storedWidth : storedHeight);
  const int right = picture->w() - 2, bottom = picture->h() - 2;
  const int xs[4] = {1, right, 1, right}, ys[4] = {1, 1, bottom, bottom};
  for (int corner = 0; corner < 4; ++corner) {
    const int found = quadrantAt(picture, xs[corner], ys[corner]);
    EXPECT_EQ(found, s.corners[corner])
        << "corner " << corner << " should be " << quadrantNames[s.corners[corner]];
  }
}

struct Decoded {
  Decoded(int type, const Bytes& file)
      : picture(decodePicture(type, file.data(), file.size(), UINT64_MAX, &report)) {}
  DecodeReport report;  // before the picture, which is decoded into it
  PictureGuard picture;
};

// ---- TIFF structures built here ----

struct Field {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes value;  // in the structure's byte order
};

// A TIFF structure appended directory by directory, in either byte order; a directory's
// values of more than 4 bytes follow it, and links are patched in once their targets exist.
class TiffWriter {
public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {
    bytes = big_ ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    append(bytes, u32(8));
  }

  Bytes u16(uint32_t v) const {
    return big_ ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
  }
  Bytes u32(uint32_t v) const {
    Bytes out = u16(big_ ? v >> 16 : v & 0xFFFF);
    append(out, u16(big_ ? v & 0xFFFF : v >> 16));
    return out;
  }

  Field text(uint16_t tag, const char* value) const {
    return {tag, 2, uint32_t(std::strlen(value) + 1), Bytes(value, value + std::strlen(value) + 1)};
  }
  Field shortValue(uint16_t tag, uint32_t value) const {
    Bytes v = u16(value);
    append(v, {0, 0});
    return {tag, 3, 1, v};
  }
  Field longValue(uint16_t tag, uint32_t value) const { return {tag, 4, 1, u32(value)}; }
  Field rational(uint16_t tag, uint32_t numerator, uint32_t denominator) const {
    Bytes v = u32(numerator);
    append(v, u32(denominator));
    return {tag, 5, 1, v};
  }

  // Appends the directory; its offset.
  uint32_t directory(const std::vector<Field>& fields) {
    const uint32_t at = uint32_t(bytes.size());
    uint32_t valuesAt = at + 2 + 12 * uint32_t(fields.size()) + 4;
    Bytes values;
    append(bytes, u16(uint32_t(fields.size())));
    for (const Field& f : fields) {
      append(bytes, u16(f.tag));
      append(bytes, u16(f.type));
      append(bytes, u32(f.count));
      if (f.value.size() <= 4) {
        Bytes inline4 = f.value;
        inline4.resize(4);
        append(bytes, inline4);
        continue;
      }
      append(bytes, u32(valuesAt + uint32_t(values.size())));
      append(values, f.value);
      if (values.size() % 2) values.push_back(0);
    }
    append(bytes, u32(0));
    append(bytes, values);
    return at;
  }

  void put16(size_t at, uint32_t v) { std::copy_n(u16(v).begin(), 2, bytes.begin() + long(at)); }
  void put32(size_t at, uint32_t v) { std::copy_n(u32(v).begin(), 4, bytes.begin() + long(at)); }

  static size_t entryAt(uint32_t directory, size_t index) { return directory + 2 + 12 * index; }
  static size_t linkAt(uint32_t directory, size_t count) { return directory + 2 + 12 * count; }

  Bytes bytes;

private:
  bool big_;
};

const char make[] = "Testmaker";
const char model[] = "T1";
const char dateTime[] = "2024:05:06 07:08:09";

// IFD0: Make, Model, Orientation, then the Exif and GPS links; at these places.
enum FirstEntry {
  makeEntry,
  modelEntry,
  orientationEntry,
  exifLinkEntry,
  gpsLinkEntry,
  firstEntries
};

// A camera's block: IFD0 at 8, the Exif directory with an Interoperability one, a GPS
// directory, and IFD1 with its thumbnail, last (the usual layout) or right after IFD0 with
// 16 bytes that nothing links to at the end.
struct CameraBlock {
  bool bigEndian;
  Bytes tiff;
  uint32_t exifAt, interopAt, gpsAt, thumbnailDirectoryAt;
  size_t keptBytes;       // all but IFD1 and the thumbnail, in the usual layout
  size_t thumbnailBytes;  // IFD1 with its values and the thumbnail
};

CameraBlock cameraBlock(bool bigEndian, bool thumbnailFirst = false, int orientation = 6) {
  TiffWriter w(bigEndian);
  CameraBlock block{};
  block.bigEndian = bigEndian;
  w.directory({w.text(0x010F, make), w.text(0x0110, model),
               w.shortValue(0x0112, uint32_t(orientation)), w.longValue(0x8769, 0),
               w.longValue(0x8825, 0)});
  const Bytes thumbnail = testfiles::encodeJpeg(testfiles::JpegLayout{}, Bytes(16 * 16 * 3, 128));
  const auto addThumbnail = [&] {
    const size_t from = w.bytes.size();
    block.thumbnailDirectoryAt =
        w.directory({w.shortValue(0x0103, 6), w.rational(0x011A, 72, 1), w.longValue(0x0201, 0),
                     w.longValue(0x0202, uint32_t(thumbnail.size()))});
    w.put32(TiffWriter::entryAt(block.thumbnailDirectoryAt, 2) + 8, uint32_t(w.bytes.size()));
    append(w.bytes, thumbnail);
    w.put32(TiffWriter::linkAt(8, firstEntries), block.thumbnailDirectoryAt);
    block.thumbnailBytes = w.bytes.size() - from;
  };
  if (thumbnailFirst) addThumbnail();
  block.exifAt = w.directory({w.text(0x9003, dateTime), w.longValue(0xA005, 0)});
  block.interopAt = w.directory({w.text(0x0001, "R98")});
  block.gpsAt = w.directory({{0x0000, 1, 4, {2, 3, 0, 0}}});
  w.put32(TiffWriter::entryAt(8, exifLinkEntry) + 8, block.exifAt);
  w.put32(TiffWriter::entryAt(8, gpsLinkEntry) + 8, block.gpsAt);
  w.put32(TiffWriter::entryAt(block.exifAt, 1) + 8, block.interopAt);
  block.keptBytes = w.bytes.size();
  if (!thumbnailFirst) addThumbnail();
  // Bytes that nothing known reaches, as a maker note's own data may be: only a cut drops them.
  else
    append(w.bytes, Bytes(16, 0xEE));
  block.tiff = w.bytes;
  return block;
}

// A TIFF structure with IFD0 holding the orientation alone.
Bytes orientationBlock(bool bigEndian, int orientation) {
  TiffWriter w(bigEndian);
  w.directory({w.shortValue(0x0112, uint32_t(orientation))});
  return w.bytes;
}

// The JPEG with an APP1 segment for the TIFF structure right after its start marker.
Bytes withExif(const Bytes& jpeg, const Bytes& tiff) {
  const size_t length = 2 + 6 + tiff.size();
  Bytes file(jpeg.begin(), jpeg.begin() + 2);
  append(file, {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  append(file, {'E', 'x', 'i', 'f', 0, 0});
  append(file, tiff);
  file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
  return file;
}

// ---- orientations ----

TEST(ExifOrientation, EachValueTurnsTheJpegAsItsCameraMeant) {
  const Bytes jpeg = quadrantJpeg();
  for (const Standing& s : standings)
    for (bool bigEndian : {true, false}) {
      const Decoded d(pictureJpeg, withExif(jpeg, orientationBlock(bigEndian, s.orientation)));
      expectStanding(d.picture.get(), s, bigEndian ? "big-endian block" : "little-endian block");
      EXPECT_EQ(d.report.orientation, s.orientation);
      EXPECT_FALSE(d.report.damaged);
      // The width and height the header declares stay those of the stored picture.
      EXPECT_EQ(d.report.width, uint32_t(storedWidth));
      ASSERT_FALSE(d.report.metadata.exif.empty());
      EXPECT_EQ(exifOrientation(d.report.metadata.exif.data(), d.report.metadata.exif.size()), 1);
    }
}

TEST(ExifOrientation, AJpegWithoutCameraDataStandsAsStored) {
  const Decoded d(pictureJpeg, quadrantJpeg());
  expectStanding(d.picture.get(), standings[0], "no APP1");
  EXPECT_EQ(d.report.orientation, 1);
  EXPECT_TRUE(d.report.metadata.exif.empty());
}

TEST(ExifOrientation, ValuesOutsideOneToEightOrOfAnotherFormStandAsStored) {
  const Bytes jpeg = quadrantJpeg();
  TiffWriter w(true);
  const struct {
    const char* name;
    Field field;
  } cases[] = {
      {"0", w.shortValue(0x0112, 0)},
      {"9", w.shortValue(0x0112, 9)},
      {"0x0106", w.shortValue(0x0112, 0x0106)},
      // Forms that exiftool and ImageMagick read differently from each other.
      {"a RATIONAL 6/1", {0x0112, 5, 1, {0, 0, 0, 6, 0, 0, 0, 1}}},
      {"the text \"6\"", {0x0112, 2, 2, {'6', 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffWriter block(true);
    block.directory({c.field});
    EXPECT_EQ(exifOrientation(block.bytes.data(), block.bytes.size()), 1);
    const Decoded d(pictureJpeg, withExif(jpeg, block.bytes));
    expectStanding(d.picture.get(), standings[0], c.name);
    EXPECT_EQ(d.report.orientation, 1);
    // The output's orientation entry is rewritten as one a reader takes as 1 too.
    ASSERT_EQ(d.report.metadata.exif.size(), block.bytes.size());
    EXPECT_EQ(Bytes(d.report.metadata.exif.begin() + 10, d.report.metadata.exif.begin() + 22),
              (Bytes{0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0}));
  }
}

TEST(ExifOrientation, OnlyTheFirstExifSegmentCounts) {
  const Bytes jpeg = quadrantJpeg();
  // An XMP segment (also APP1) first, then two EXIF ones.
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  Bytes xmpSegment{0xFF, 0xE1, 0, uint8_t(2 + xmp.size() + 1)};
  xmpSegment.insert(xmpSegment.end(), xmp.begin(), xmp.end());
  xmpSegment.push_back(0);
  Bytes file = withExif(withExif(jpeg, orientationBlock(false, 3)), orientationBlock(true, 6));
  file.insert(file.begin() + 2, xmpSegment.begin(), xmpSegment.end());
  const Decoded d(pictureJpeg, file);
  expectStanding(d.picture.get(), standings[5], "first EXIF says 6");
  EXPECT_EQ(d.report.orientation, 6);
}

// ---- the forms exiftool reads ----

// The entries of one directory of a structure, each with its first SHORT or LONG value.
struct ReadEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
  size_t valueAt;  // where the value field is
};

class StructureReader {
public:
  explicit StructureReader(const Bytes& tiff) : t_(tiff), big_(!tiff.empty() && tiff[0] == 'M') {}

  uint32_t u16(size_t at) const {
    return big_ ? uint32_t(t_.at(at)) << 8 | t_.at(at + 1)
                : uint32_t(t_.at(at + 1)) << 8 | t_.at(at);
  }
  uint32_t u32(size_t at) const {
    return big_ ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  }

  std::vector<ReadEntry> directory(uint32_t at) const {
    std::vector<ReadEntry> entries;
    for (uint32_t i = 0, n = u16(at); i < n; ++i) {
      const size_t e = at + 2 + 12 * size_t(i);
      const uint16_t type = uint16_t(u16(e + 2));
      entries.push_back(
          {uint16_t(u16(e)), type, u32(e + 4), type == 3 ? u16(e + 8) : u32(e + 8), e + 8});
    }
    return entries;
  }

  // The entries with the tag in IFD0, the Exif directory and its Interoperability one.
  std::vector<ReadEntry> tagged(uint16_t tag) const {
    std::vector<ReadEntry> found;
    std::vector<uint32_t> pending{u32(4)};
    for (size_t next = 0; next < pending.size(); ++next)
      for (const ReadEntry& e : directory(pending[next])) {
        if (e.tag == tag) found.push_back(e);
        if ((next == 0 && e.tag == 0x8769) || (next == 1 && e.tag == 0xA005))
          pending.push_back(e.value);
      }
    return found;
  }

private:
  const Bytes& t_;
  bool big_;
};

// A block with IFD0's fields and, when exif is not empty, an Exif directory with those; the
// link to it goes first in IFD0 when exifFirst, else last (where the tags' order puts it).
Bytes blockWith(bool bigEndian, std::vector<Field> first, const std::vector<Field>& exif,
                bool exifFirst = false) {
  TiffWriter w(bigEndian);
  if (!exif.empty()) first.insert(exifFirst ? first.begin() : first.end(), w.longValue(0x8769, 0));
  w.directory(first);
  if (exif.empty()) return w.bytes;
  const uint32_t exifAt = w.directory(exif);
  w.put32(TiffWriter::entryAt(8, exifFirst ? 0 : first.size() - 1) + 8, exifAt);
  return w.bytes;
}

// The JPEG with an APP1 XMP segment holding the packet right after its start marker.
Bytes withXmp(const Bytes& jpeg, const std::string& packet) {
  const std::string signature = "http://ns.adobe.com/xap/1.0/";
  const size_t length = 2 + signature.size() + 1 + packet.size();
  Bytes file(jpeg.begin(), jpeg.begin() + 2);
  append(file, {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  file.insert(file.end(), signature.begin(), signature.end());
  file.push_back(0);
  file.insert(file.end(), packet.begin(), packet.end());
  file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
  return file;
}

const char xmpSaying6[] =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'><tiff:Orientation>6</tiff:Orientation>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// Outputs of both formats in a folder of their own.
class MetadataFiles : public testfiles::TempFolder {
protected:
  std::vector<std::string> writtenBoth(const Fl_RGB_Image* picture, const EmbeddedData& metadata) {
    const std::string jpeg = path("out.jpg"), png = path("out.png");
    EXPECT_TRUE(writeJpeg(picture, jpeg.c_str(), 90, nullptr, metadata));
    EXPECT_TRUE(writePng(picture, png.c_str(), nullptr, metadata));
    return {jpeg, png};
  }
};

using ExifForms = MetadataFiles;

TEST_F(ExifForms, TheOrientationExiftoolReadsTurnsThePictureAndOutputsCarryOneEntryOfOne) {
  const Bytes jpeg = quadrantJpeg();
  for (bool big : {true, false}) {
    TiffWriter w(big);
    const Field long6 = w.longValue(0x0112, 6);
    const Field short3 = w.shortValue(0x0112, 3), short6 = w.shortValue(0x0112, 6);
    Bytes twoShorts = w.u16(6);
    append(twoShorts, w.u16(1));
    Bytes threeShorts = w.u16(8);
    append(threeShorts, w.u16(1));
    append(threeShorts, w.u16(1));
    const struct {
      const char* name;
      Bytes tiff;
      int orientation;       // as the picture is turned
      const char* exiftool;  // exiftool's reading of the input, numbers as numbers
      const char* xmp = "";  // an XMP packet beside the EXIF data
    } cases[] = {
        {"one LONG 6", blockWith(big, {long6}, {}), 6, "6"},
        {"two SHORTs 6, 1: the first counts", blockWith(big, {{0x0112, 3, 2, twoShorts}}, {}), 6,
         "6 1"},
        {"three SHORTs 8, 1, 1 beyond the entry", blockWith(big, {{0x0112, 3, 3, threeShorts}}, {}),
         8, "8 1 1"},
        {"one BYTE 3", blockWith(big, {{0x0112, 1, 1, {3, 0, 0, 0}}}, {}), 3, "3"},
        {"one SSHORT 6", blockWith(big, {{0x0112, 8, 1, short6.value}}, {}), 6, "6"},
        {"a SHORT of count 0", blockWith(big, {{0x0112, 3, 0, short6.value}}, {}), 1, ""},
        {"two entries, 6 then 3: the first counts", blockWith(big, {short6, short3}, {}), 6, "6"},
        {"two entries, 9 then 6: the first counts",
         blockWith(big, {w.shortValue(0x0112, 9), short6}, {}), 1, "9"},
        {"only in the Exif directory", blockWith(big, {w.text(0x010F, make)}, {short6}), 6, "6"},
        {"IFD0's 3 before the Exif directory's 6", blockWith(big, {short3}, {short6}), 3, "3"},
        {"the Exif directory's 6 linked before IFD0's 3", blockWith(big, {short3}, {short6}, true),
         6, "6"},
        {"none in EXIF, 6 in XMP", blockWith(big, {w.text(0x010F, make)}, {}), 6, "6", xmpSaying6},
        {"3 in EXIF, 6 in XMP: EXIF's counts", blockWith(big, {short3}, {}), 3, "3", xmpSaying6},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      const bool inExif = exifHasOrientation(c.tiff.data(), c.tiff.size());
      if (inExif) {
        EXPECT_EQ(exifOrientation(c.tiff.data(), c.tiff.size()), c.orientation);
      }
      const Bytes file = withExif(*c.xmp ? withXmp(jpeg, c.xmp) : jpeg, c.tiff);
      const Decoded d(pictureJpeg, file);
      expectStanding(d.picture.get(), standings[c.orientation - 1], c.name);
      EXPECT_EQ(d.report.orientation, c.orientation);
      const Bytes& out = d.report.metadata.exif;
      ASSERT_FALSE(out.empty());
      const std::vector<ReadEntry> kept = StructureReader(out).tagged(0x0112);
      ASSERT_EQ(kept.size(), inExif ? 1u : 0u);
      EXPECT_EQ(d.report.metadata.xmp.empty(), !*c.xmp);
      for (const ReadEntry& entry : kept) {
        EXPECT_EQ(entry.type, 3);
        EXPECT_EQ(entry.count, 1u);
        EXPECT_EQ(entry.value, 1u);
      }
      EXPECT_EQ(exifForOutput(out.data(), out.size()), out);
#ifndef _WIN32
      if (!testfiles::hasTool("exiftool")) continue;
      const std::string in = write("in.jpg", file);
      EXPECT_EQ(testfiles::commandOutput("exiftool -s3 -n -Orientation '" + in + "'"),
                std::string(c.exiftool) + "\n");
      // One orientation in the EXIF data and one in the XMP, where each had one: all of them 1.
      const std::string ones = std::string(inExif ? "1\n" : "") + (*c.xmp ? "1\n" : "");
      for (const std::string& written : writtenBoth(d.picture.get(), d.report.metadata))
        EXPECT_EQ(testfiles::commandOutput("exiftool -a -s3 -n -Orientation '" + written + "'"),
                  ones)
            << written;
#endif
    }
  }
}

// ---- the colour space after a conversion ----

// An Adobe RGB (1998) profile made here: its primaries, D65 and a gamma of 2.2 (563/256).
Bytes adobeRgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  const cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// IFD0 with Make, the Exif directory with ColorSpace, its Interoperability one with the index.
Bytes colourSpaceBlock(bool big, const Field& colourSpace, const char* index) {
  TiffWriter w(big);
  w.directory({w.text(0x010F, make), w.longValue(0x8769, 0)});
  const uint32_t exifAt = w.directory({colourSpace, w.longValue(0xA005, 0)});
  const uint32_t interopAt = w.directory({w.text(0x0001, index)});
  w.put32(TiffWriter::entryAt(8, 1) + 8, exifAt);
  w.put32(TiffWriter::entryAt(exifAt, 1) + 8, interopAt);
  return w.bytes;
}

std::string interopIndexOf(const Bytes& tiff) {
  const std::vector<ReadEntry> index = StructureReader(tiff).tagged(0x0001);
  if (index.size() != 1 || index[0].count < 4) return "?";
  return std::string(tiff.begin() + std::ptrdiff_t(index[0].valueAt),
                     tiff.begin() + std::ptrdiff_t(index[0].valueAt + 3));
}

using ColourSpaceTags = MetadataFiles;

TEST_F(ColourSpaceTags, AfterAConversionToSrgbTheTagsSaySrgb) {
  const Bytes adobe = adobeRgbProfile();
  testfiles::JpegLayout layout;
  layout.width = storedWidth;
  layout.height = storedHeight;
  for (bool big : {true, false}) {
    TiffWriter w(big);
    const struct {
      const char* name;
      Bytes profile;
      Field colourSpace;
      const char* index;
      uint32_t colourSpaceOut;
      const char* indexOut;
    } cases[] = {
        {"Adobe RGB: uncalibrated, R03", adobe, w.shortValue(0xA001, 0xFFFF), "R03", 1, "R98"},
        {"Adobe RGB: ColorSpace 2 as a LONG", adobe, w.longValue(0xA001, 2), "R03", 1, "R98"},
        {"Adobe RGB, a thumbnail's index", adobe, w.shortValue(0xA001, 0xFFFF), "THM", 1, "THM"},
        {"no profile: nothing converted", {}, w.shortValue(0xA001, 0xFFFF), "R03", 0xFFFF, "R03"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      const Bytes tiff = colourSpaceBlock(big, c.colourSpace, c.index);
      const Decoded d(pictureJpeg,
                      withExif(testfiles::encodeJpeg(layout, quadrantPixels(), c.profile), tiff));
      ASSERT_NE(d.picture.get(), nullptr);
      EXPECT_EQ(d.report.converted, !c.profile.empty());
      const Bytes& out = d.report.metadata.exif;
      const std::vector<ReadEntry> colourSpace = StructureReader(out).tagged(0xA001);
      ASSERT_EQ(colourSpace.size(), 1u);
      EXPECT_EQ(colourSpace[0].value, c.colourSpaceOut);
      EXPECT_EQ(interopIndexOf(out), c.indexOut);
#ifndef _WIN32
      if (!testfiles::hasTool("exiftool")) continue;
      for (const std::string& written : writtenBoth(d.picture.get(), d.report.metadata))
        EXPECT_EQ(
            testfiles::commandOutput("exiftool -s3 -n -ColorSpace -InteropIndex '" + written + "'"),
            std::to_string(c.colourSpaceOut) + "\n" + c.indexOut + "\n")
            << written;
#endif
    }
  }
}

// ---- XMP and IPTC ----

// An XMP packet as cameras and editors write it: properties as attributes and as elements.
std::string xmpPacket(const char* colourSpace) {
  return std::string(
             "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
             "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
             " <rdf:Description rdf:about=''\n"
             "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
             "  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
             "  xmlns:ex=\"http://ns.adobe.com/exif/1.0/\"\n"
             "  xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
             "  xmp:Rating='4'\n"
             "  tiff:Orientation='6'>\n"
             "  <ex:ColorSpace>") +
         colourSpace +
         "</ex:ColorSpace>\n"
         "  <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>dusk</rdf:li></rdf:Bag>"
         "</dc:subject>\n"
         " </rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end='w'?>";
}

// IPTC-IIM records: two keywords and a caption (record 2, datasets 25 and 120).
Bytes iptcRecords() {
  Bytes records;
  const auto add = [&](uint8_t dataset, const std::string& value) {
    append(records, {0x1C, 2, dataset, 0, uint8_t(value.size())});
    records.insert(records.end(), value.begin(), value.end());
  };
  add(25, "harbour");
  add(25, "dusk");
  add(120, "Boats at dusk");
  return records;
}

// The records as Photoshop's resource 0x0404, after a resolution resource that is passed over.
Bytes photoshopResources(const Bytes& records) {
  Bytes blocks{'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  append(blocks, Bytes(16, 1));
  append(blocks, {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
  append(blocks, testfiles::big32(uint32_t(records.size())));
  append(blocks, records);
  if (records.size() % 2) blocks.push_back(0);
  return blocks;
}

// The JPEG with an APP1 XMP segment and an APP13 Photoshop segment after its start marker.
Bytes jpegWithXmpAndIptc(const Bytes& jpeg, const std::string& xmp, const Bytes& records) {
  const auto segment = [](uint8_t marker, const std::string& signature, const Bytes& data) {
    const size_t length = 2 + signature.size() + 1 + data.size();
    Bytes out{0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), signature.begin(), signature.end());
    out.push_back(0);
    append(out, data);
    return out;
  };
  Bytes file(jpeg.begin(), jpeg.begin() + 2);
  append(file, segment(0xE1, "http://ns.adobe.com/xap/1.0/", Bytes(xmp.begin(), xmp.end())));
  append(file, segment(0xED, "Photoshop 3.0", photoshopResources(records)));
  file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
  return file;
}

// The text chunks of a PNG: iTXt for the XMP, zTXt "Raw profile type iptc" as exiftool
// writes it (resource blocks in hexadecimal) or as the bare records.
Bytes pngTexts(const std::string& xmp, const Bytes& records, bool asResources) {
  Bytes itxt{'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a', 'd', 'o',
             'b', 'e', '.', 'x', 'm', 'p', 0,   0,   0,   0,   0};
  itxt.insert(itxt.end(), xmp.begin(), xmp.end());
  const Bytes profile = asResources ? photoshopResources(records) : records;
  std::string text = "\nIPTC profile\n" + std::to_string(profile.size()) + "\n";
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < profile.size(); ++i) {
    text += digits[profile[i] >> 4];
    text += digits[profile[i] & 15];
    if (i % 36 == 35) text += '\n';
  }
  text += '\n';
  uLongf size = compressBound(uLong(text.size()));
  Bytes packed(size);
  compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
  packed.resize(size);
  const std::string keyword = "Raw profile type iptc";
  Bytes ztxt(keyword.begin(), keyword.end());
  append(ztxt, {0, 0});
  append(ztxt, packed);
  Bytes chunks = testfiles::pngChunk("iTXt", itxt);
  append(chunks, testfiles::pngChunk("zTXt", ztxt));
  return chunks;
}

// A PNG of the quadrants with the chunks before its image data, and the profile's iCCP chunk.
Bytes pngWithChunks(const Bytes& chunks, const Bytes& profile);

using XmpAndIptc = MetadataFiles;

TEST_F(XmpAndIptc, PassThroughToBothFormatsTellingThePixelsAsTheyAre) {
  const Bytes records = iptcRecords();
  const std::string xmp = xmpPacket("65535");
  testfiles::JpegLayout layout;
  layout.width = storedWidth;
  layout.height = storedHeight;
  const Bytes adobe = adobeRgbProfile();
  const struct {
    const char* name;
    int type;
    Bytes file;
    const char* colourSpace;  // the XMP's exif:ColorSpace in the outputs
  } cases[] = {
      {"JPEG", pictureJpeg,
       jpegWithXmpAndIptc(testfiles::encodeJpeg(layout, quadrantPixels()), xmp, records), "65535"},
      {"Adobe RGB JPEG", pictureJpeg,
       jpegWithXmpAndIptc(testfiles::encodeJpeg(layout, quadrantPixels(), adobe), xmp, records),
       "1"},
      {"PNG, IPTC as exiftool writes it", picturePng,
       pngWithChunks(pngTexts(xmp, records, true), {}), "65535"},
      {"PNG, IPTC as bare records", picturePng, pngWithChunks(pngTexts(xmp, records, false), {}),
       "65535"},
      {"Adobe RGB PNG", picturePng, pngWithChunks(pngTexts(xmp, records, true), adobe), "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d(c.type, c.file);
    ASSERT_NE(d.picture.get(), nullptr);
    // With no EXIF data, the XMP's orientation counts, as for exiftool and ImageMagick.
    EXPECT_EQ(d.report.orientation, 6);
    const EmbeddedData& kept = d.report.metadata;
    EXPECT_EQ(kept.iptc, records);
    std::string expected = xmpPacket(c.colourSpace);
    expected.replace(expected.find("tiff:Orientation='6'"), 20, "tiff:Orientation='1'");
    EXPECT_EQ(std::string(kept.xmp.begin(), kept.xmp.end()), expected);
    for (const std::string& written : writtenBoth(d.picture.get(), kept)) {
      SCOPED_TRACE(written);
      const Bytes bytes = read(written);
      const Decoded back(pictureTypeOf(bytes.data(), bytes.size()), bytes);
      EXPECT_EQ(back.report.metadata.iptc, kept.iptc);
      EXPECT_EQ(back.report.metadata.xmp, kept.xmp);
#ifndef _WIN32
      if (!testfiles::hasTool("exiftool")) continue;
      EXPECT_EQ(
          testfiles::commandOutput(
              "exiftool -s3 -n -XMP:Rating -XMP:Subject -IPTC:Keywords -IPTC:Caption-Abstract "
              "-XMP-tiff:Orientation -XMP-exif:ColorSpace '" +
              written + "'"),
          std::string("4\nharbour, dusk\nharbour, dusk\nBoats at dusk\n1\n") + c.colourSpace +
              "\n");
      EXPECT_EQ(testfiles::commandOutput("exiftool -s3 -Warning '" + written + "'"), "");
#endif
    }
  }
}

// ---- damaged structures ----

struct Damage {
  const char* name;
  std::function<void(TiffWriter&, const CameraBlock&)> damage;
  int orientation;  // what the damaged block still says: 6 when IFD0 is sound up to it
};

std::vector<Damage> damages() {
  // An entry's type, count and value (or value's offset) are at these bytes of it.
  const auto typeAt = [](uint32_t directory, size_t entry) {
    return TiffWriter::entryAt(directory, entry) + 2;
  };
  const auto countAt = [=](uint32_t directory, size_t entry) {
    return typeAt(directory, entry) + 2;
  };
  const auto valueAt = [=](uint32_t directory, size_t entry) {
    return typeAt(directory, entry) + 6;
  };
  return {
      {"byte order mark IM",
       [](TiffWriter& w, const CameraBlock&) {
         w.bytes[0] = 'I';
         w.bytes[1] = 'M';
       },
       1},
      {"byte order mark of the other order",
       [](TiffWriter& w, const CameraBlock& b) {
         w.bytes[0] = w.bytes[1] = b.bigEndian ? 'I' : 'M';
       },
       1},
      {"43 for 42", [](TiffWriter& w, const CameraBlock&) { w.put16(2, 43); }, 1},
      {"IFD0 beyond the end", [](TiffWriter& w, const CameraBlock&) { w.put32(4, 0xFFFFFFF0u); },
       1},
      {"IFD0 just past the end",
       [](TiffWriter& w, const CameraBlock&) { w.put32(4, uint32_t(w.bytes.size())); }, 1},
      {"IFD0 inside the header", [](TiffWriter& w, const CameraBlock&) { w.put32(4, 2); }, 1},
      {"IFD0 count huge", [](TiffWriter& w, const CameraBlock&) { w.put16(8, 0xFFFF); }, 1},
      {"Make's value beyond the end",
       [=](TiffWriter& w, const CameraBlock&) { w.put32(valueAt(8, makeEntry), 0xFFFFFFFFu); }, 1},
      {"Make's count huge",
       [=](TiffWriter& w, const CameraBlock&) { w.put32(countAt(8, makeEntry), 0xFFFFFFFFu); }, 1},
      {"Make's count 2^30 RATIONALs (2^33 bytes)",
       [=](TiffWriter& w, const CameraBlock&) {
         w.put16(typeAt(8, makeEntry), 5);
         w.put32(countAt(8, makeEntry), 0x40000000u);
       },
       1},
      {"Make of type 99",
       [=](TiffWriter& w, const CameraBlock&) { w.put16(typeAt(8, makeEntry), 99); }, 1},
      {"Exif directory beyond the end",
       [=](TiffWriter& w, const CameraBlock&) { w.put32(valueAt(8, exifLinkEntry), 0x7FFFFFFFu); },
       6},
      {"Exif directory at 0",
       [=](TiffWriter& w, const CameraBlock&) { w.put32(valueAt(8, exifLinkEntry), 0); }, 6},
      {"Exif link as text",
       [=](TiffWriter& w, const CameraBlock&) { w.put16(typeAt(8, exifLinkEntry), 2); }, 6},
      {"Exif directory is IFD0 (a loop)",
       [=](TiffWriter& w, const CameraBlock&) { w.put32(valueAt(8, exifLinkEntry), 8); }, 6},
      {"GPS directory is the Exif one",
       [=](TiffWriter& w, const CameraBlock& b) { w.put32(valueAt(8, gpsLinkEntry), b.exifAt); },
       6},
      // IFD0's link read as a GPS directory of no entries: two directories sharing bytes.
      {"GPS directory in IFD0's last bytes",
       [=](TiffWriter& w, const CameraBlock&) {
         w.put32(valueAt(8, gpsLinkEntry), uint32_t(TiffWriter::linkAt(8, firstEntries)));
       },
       6},
      {"Interoperability directory is the Exif one (a loop)",
       [=](TiffWriter& w, const CameraBlock& b) { w.put32(valueAt(b.exifAt, 1), b.exifAt); }, 6},
      {"Exif directory's count huge",
       [](TiffWriter& w, const CameraBlock& b) { w.put16(b.exifAt, 0xFFFF); }, 6},
      {"DateTimeOriginal beyond the end",
       [=](TiffWriter& w, const CameraBlock& b) {
         w.put32(valueAt(b.exifAt, 0), uint32_t(w.bytes.size()) - 4);
       },
       6},
      {"GPS value of type 0",
       [=](TiffWriter& w, const CameraBlock& b) { w.put16(typeAt(b.gpsAt, 0), 0); }, 6},
      {"Interoperability directory beyond the end",
       [=](TiffWriter& w, const CameraBlock& b) { w.put32(valueAt(b.exifAt, 1), 0xFFFFFF00u); }, 6},
  };
}

TEST(ExifDamage, DamagedBlocksGiveNoOutputAndOrientationOneOnTheWayToIt) {
  const Bytes jpeg = quadrantJpeg();
  for (bool bigEndian : {true, false})
    for (const Damage& d : damages()) {
      SCOPED_TRACE(std::string(d.name) + (bigEndian ? ", big-endian" : ", little-endian"));
      const CameraBlock block = cameraBlock(bigEndian);
      TiffWriter w(bigEndian);
      w.bytes = block.tiff;
      d.damage(w, block);
      EXPECT_EQ(exifOrientation(w.bytes.data(), w.bytes.size()), d.orientation);
      EXPECT_TRUE(exifForOutput(w.bytes.data(), w.bytes.size()).empty());
      const Decoded file(pictureJpeg, withExif(jpeg, w.bytes));
      expectStanding(file.picture.get(), standings[d.orientation - 1], d.name);
      EXPECT_EQ(file.report.orientation, d.orientation);
      EXPECT_TRUE(file.report.metadata.exif.empty());
      EXPECT_FALSE(file.report.damaged);
    }
}

TEST(ExifDamage, EveryCutIsReadWithinItsLength) {
  for (bool bigEndian : {true, false}) {
    const CameraBlock block = cameraBlock(bigEndian);
    // Make's value, on the way to the orientation, follows IFD0.
    const size_t makeEnd = TiffWriter::linkAt(8, firstEntries) + 4 + sizeof make;
    for (size_t length = 0; length < block.tiff.size(); ++length) {
      SCOPED_TRACE("cut at " + std::to_string(length));
      // A copy of exactly that length, so that AddressSanitizer sees any read beyond it.
      const std::unique_ptr<unsigned char[]> cut(new unsigned char[length + 1]);
      std::memcpy(cut.get(), block.tiff.data(), length);
      EXPECT_EQ(exifOrientation(cut.get(), length), length < makeEnd ? 1 : 6);
      const std::vector<unsigned char> out = exifForOutput(cut.get(), length);
      // What the kept directories reach must all be there; the thumbnail may be cut.
      if (length < block.keptBytes) {
        EXPECT_TRUE(out.empty());
        continue;
      }
      ASSERT_FALSE(out.empty());
      EXPECT_LE(out.size(), length);
      EXPECT_EQ(exifOrientation(out.data(), out.size()), 1);
    }
  }
}

TEST(ExifDamage, NullAndEmptyBlocks) {
  EXPECT_EQ(exifOrientation(nullptr, 100), 1);
  EXPECT_TRUE(exifForOutput(nullptr, 100).empty());
  const unsigned char header[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  EXPECT_EQ(exifOrientation(header, 0), 1);
  EXPECT_EQ(exifOrientation(header, 8), 1);
  EXPECT_TRUE(exifForOutput(header, 8).empty());
}

// ---- the block outputs carry ----

uint32_t read32(const Bytes& b, size_t at, bool big) {
  const uint32_t b0 = b[at], b1 = b[at + 1], b2 = b[at + 2], b3 = b[at + 3];
  return big ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

// Every byte of the output is the input's but for the orientation value and IFD0's link.
void expectSameButOrientationAndLink(const Bytes& out, const CameraBlock& block) {
  const size_t orientationValue = TiffWriter::entryAt(8, orientationEntry) + 8;
  const size_t link = TiffWriter::linkAt(8, firstEntries);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == link) {
      EXPECT_EQ(read32(out, i, block.bigEndian), 0u);
      i += 3;
    } else if (i == orientationValue) {
      EXPECT_EQ(out[i] + out[i + 1], 1) << "the value 1 in either byte order";
      ++i;
    } else {
      ASSERT_EQ(out[i], block.tiff[i]) << "byte " << i;
    }
  }
}

TEST(ExifOutput, TheUsualLayoutLosesTheThumbnailWhole) {
  for (bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const CameraBlock block = cameraBlock(bigEndian);
    const Bytes out = exifForOutput(block.tiff.data(), block.tiff.size());
    ASSERT_EQ(out.size(), block.keptBytes);
    EXPECT_EQ(out.size() + block.thumbnailBytes, block.tiff.size());
    expectSameButOrientationAndLink(out, block);
    EXPECT_EQ(exifOrientation(out.data(), out.size()), 1);
    // Written once more, it comes out the same.
    EXPECT_EQ(exifForOutput(out.data(), out.size()), out);
  }
}

TEST(ExifOutput, AThumbnailBeforeKeptDataIsOnlyUnlinked) {
  for (bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const CameraBlock block = cameraBlock(bigEndian, true);
    const Bytes out = exifForOutput(block.tiff.data(), block.tiff.size());
    ASSERT_EQ(out.size(), block.tiff.size());
    expectSameButOrientationAndLink(out, block);
  }
}

TEST(ExifOutput, AnUnreadableOrLoopingThumbnailDirectoryIsOnlyUnlinked) {
  const size_t link = TiffWriter::linkAt(8, firstEntries);
  for (uint32_t thumbnailAt : {8u, 0xFFFFFFF0u, 3u}) {
    SCOPED_TRACE("IFD1 at " + std::to_string(thumbnailAt));
    CameraBlock block = cameraBlock(true);
    TiffWriter w(true);
    w.bytes = block.tiff;
    w.put32(link, thumbnailAt);
    block.tiff = w.bytes;
    const Bytes out = exifForOutput(block.tiff.data(), block.tiff.size());
    ASSERT_EQ(out.size(), block.tiff.size());
    expectSameButOrientationAndLink(out, block);
  }
}

// ---- PNG inputs ----

// An RGB PNG of the quadrant picture with the chunk before its image data or after it.
Bytes quadrantPng(const Bytes& chunk, bool afterData) {
  const Bytes pixels = quadrantPixels();
  Bytes rows;
  for (int y = 0; y < storedHeight; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), pixels.begin() + y * storedWidth * 3,
                pixels.begin() + (y + 1) * storedWidth * 3);
  }
  uLongf size = compressBound(uLong(rows.size()));
  Bytes packed(size);
  compress(packed.data(), &size, rows.data(), uLong(rows.size()));
  packed.resize(size);
  Bytes file = testfiles::pngOf(storedWidth, storedHeight, 2, afterData ? Bytes{} : chunk, packed);
  // pngChunk gives an empty chunk the CRC 0 (zlib's crc32 of no buffer): IEND with its own.
  file.resize(file.size() - 12);
  if (afterData) append(file, chunk);
  append(file, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return file;
}

Bytes pngWithChunks(const Bytes& chunks, const Bytes& profile) {
  Bytes before;
  if (!profile.empty()) {
    uLongf size = compressBound(uLong(profile.size()));
    Bytes packed(size);
    compress(packed.data(), &size, profile.data(), uLong(profile.size()));
    packed.resize(size);
    Bytes iccp{'A', 'd', 'o', 'b', 'e', 0, 0};
    append(iccp, packed);
    before = testfiles::pngChunk("iCCP", iccp);
  }
  append(before, chunks);
  return quadrantPng(before, false);
}

TEST(ExifPng, AnExifChunkTurnsThePictureAndIsKept) {
  for (bool afterData : {false, true}) {
    SCOPED_TRACE(afterData ? "eXIf after IDAT" : "eXIf before IDAT");
    const CameraBlock block = cameraBlock(false);
    const Decoded d(picturePng, quadrantPng(testfiles::pngChunk("eXIf", block.tiff), afterData));
    expectStanding(d.picture.get(), standings[5], "PNG");
    EXPECT_EQ(d.report.orientation, 6);
    EXPECT_FALSE(d.report.damaged);
    EXPECT_EQ(d.report.metadata.exif, exifForOutput(block.tiff.data(), block.tiff.size()));
    EXPECT_EQ(d.report.metadata.exif.size(), block.keptBytes);
  }
}

TEST(ExifPng, AnUnreadableExifChunkIsLeftOut) {
  Bytes tiff = cameraBlock(true).tiff;
  tiff[0] = tiff[1] = 'X';
  const Decoded d(picturePng, quadrantPng(testfiles::pngChunk("eXIf", tiff), false));
  expectStanding(d.picture.get(), standings[0], "PNG");
  EXPECT_EQ(d.report.orientation, 1);
  EXPECT_TRUE(d.report.metadata.exif.empty());
  EXPECT_FALSE(d.report.damaged);
}

// ---- the segments a JPEG reader hands on ----

// APP2 segments "ICC_PROFILE\0", number, count and the bytes, inserted after the start marker.
Bytes withProfileChunks(const Bytes& jpeg, const std::vector<std::pair<int, int>>& numberAndCount,
                        const std::vector<Bytes>& parts) {
  Bytes segments;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t length = 2 + 14 + parts[i].size();
    append(segments, {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)});
    const char signature[] = "ICC_PROFILE";
    segments.insert(segments.end(), signature, signature + sizeof signature);
    append(segments, {uint8_t(numberAndCount[i].first), uint8_t(numberAndCount[i].second)});
    append(segments, parts[i]);
  }
  Bytes file = jpeg;
  file.insert(file.begin() + 2, segments.begin(), segments.end());
  return file;
}

TEST(JpegSegments, ProfileChunksArePutTogetherInTheirOrder) {
  const Bytes jpeg = quadrantJpeg();
  const Bytes one(300, 'a'), two(20, 'b'), three(7, 'c');
  Bytes whole = one;
  append(whole, two);
  append(whole, three);
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> numbers;
    std::vector<Bytes> parts;
    Bytes expected;
  } cases[] = {
      {"one chunk", {{1, 1}}, {one}, one},
      {"three in order", {{1, 3}, {2, 3}, {3, 3}}, {one, two, three}, whole},
      {"three out of order", {{3, 3}, {1, 3}, {2, 3}}, {three, one, two}, whole},
      {"second missing", {{1, 3}, {3, 3}}, {one, three}, {}},
      {"second twice", {{1, 3}, {2, 3}, {2, 3}, {3, 3}}, {one, two, two, three}, {}},
      {"counts disagree", {{1, 3}, {2, 2}, {3, 3}}, {one, two, three}, {}},
      {"number 0", {{0, 1}}, {one}, {}},
      {"number past the count", {{2, 1}}, {one}, {}},
      {"count 0", {{0, 0}}, {one}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = withProfileChunks(jpeg, c.numbers, c.parts);
    DecodeReport report;
    EmbeddedData embedded;
    const PictureGuard picture(decodeJpeg(file.data(), file.size(), UINT64_MAX, report, &embedded));
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_EQ(embedded.profile, c.expected);
    EXPECT_TRUE(embedded.exif.empty());
  }
}

TEST(JpegSegments, AChunkWithoutItsCountMeansNoProfile) {
  // The one chunk's count byte taken out, and the segment's length with it.
  Bytes file = withProfileChunks(quadrantJpeg(), {{1, 1}}, {Bytes{}});
  file.erase(file.begin() + 2 + 4 + 13);
  file[5] = 2 + 13;
  DecodeReport report;
  EmbeddedData embedded;
  const PictureGuard picture(decodeJpeg(file.data(), file.size(), UINT64_MAX, report, &embedded));
  ASSERT_NE(picture.get(), nullptr);
  EXPECT_TRUE(embedded.profile.empty());
}

// ---- with the tools of a Linux desktop ----

#ifndef _WIN32
class CameraFiles : public testfiles::TempFolder {
protected:
  std::string tool(const std::string& arguments) const {
    return testfiles::commandOutput(arguments + " 2>&1");
  }
};

TEST_F(CameraFiles, OrientationsWrittenByExiftoolAgreeWithImageMagick) {
  if (!testfiles::hasTool("exiftool"))
    GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
  const bool magick = testfiles::hasTool("convert");
  for (const Standing& s : standings) {
    const std::string file = write("o" + std::to_string(s.orientation) + ".jpg", quadrantJpeg());
    tool("exiftool -q -n -Orientation=" + std::to_string(s.orientation) + " -overwrite_original '" +
         file + "'");
    const Bytes bytes = read(file);
    const Decoded d(pictureJpeg, bytes);
    expectStanding(d.picture.get(), s, "exiftool");
    EXPECT_EQ(d.report.orientation, s.orientation);
    if (!magick || !d.picture.get()) continue;
    // ImageMagick's own reading of the orientation: the same pixels, within the decoders'
    // rounding.
    const std::string upright = tool("convert '" + file + "' -auto-orient -depth 8 rgb:-");
    const size_t count = pixelBytesOf(d.picture.get());
    ASSERT_EQ(upright.size(), count);
    for (size_t i = 0; i < count; ++i)
      ASSERT_NEAR(uint8_t(upright[i]), pixelsOf(d.picture.get())[i], 8)
          << "orientation " << s.orientation << " byte " << i;
  }
}

TEST_F(CameraFiles, ACameraBlockKeepsItsDataAndLosesItsThumbnail) {
  if (!testfiles::hasTool("exiftool"))
    GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
  const Bytes thumbnail = testfiles::encodeJpeg(testfiles::JpegLayout{}, Bytes(16 * 16 * 3, 90));
  write("thumb.jpg", thumbnail);
  const std::string photo = write("photo.jpg", quadrantJpeg());
  tool("exiftool -q -n -Make=" + std::string(make) + " -Model=" + model + " '-DateTimeOriginal=" +
       dateTime + "' -Orientation=6 '-ThumbnailImage<=" + path("thumb.jpg") +
       "' -overwrite_original '" + photo + "'");
  ASSERT_EQ(tool("exiftool -b -ThumbnailImage '" + photo + "'").size(), thumbnail.size());

  const Bytes file = read(photo);
  DecodeReport plain;
  EmbeddedData embedded;
  const PictureGuard stored(decodeJpeg(file.data(), file.size(), UINT64_MAX, plain, &embedded));
  ASSERT_FALSE(embedded.exif.empty());
  const Decoded d(pictureJpeg, file);
  expectStanding(d.picture.get(), standings[5], "camera file");
  EXPECT_EQ(d.report.orientation, 6);
  ASSERT_FALSE(d.report.metadata.exif.empty());
  EXPECT_GE(embedded.exif.size(), d.report.metadata.exif.size() + thumbnail.size());

  const std::string out = write("out.jpg", withExif(quadrantJpeg(), d.report.metadata.exif));
  EXPECT_EQ(tool("exiftool -s3 -n -Make -Model -DateTimeOriginal -Orientation '" + out + "'"),
            std::string(make) + "\n" + model + "\n" + dateTime + "\n1\n");
  EXPECT_EQ(tool("exiftool -b -ThumbnailImage '" + out + "'"), "");
  EXPECT_EQ(tool("exiftool -s3 -Warning '" + out + "'"), "");
  // The same camera data in a PNG's eXIf chunk.
  const std::string png =
      write("photo.png", quadrantPng(testfiles::pngChunk("eXIf", embedded.exif), false));
  EXPECT_EQ(tool("exiftool -s3 -n -Make -Orientation '" + png + "'"), std::string(make) + "\n6\n");
  const Decoded fromPng(picturePng, read(png));
  expectStanding(fromPng.picture.get(), standings[5], "camera PNG");
  EXPECT_EQ(fromPng.report.metadata.exif, d.report.metadata.exif);
}
#endif

}  // namespace
