// JPEG encoding with libjpeg into a file written by writeFileSafely, with an error manager
// that hands failures back instead of ending the process.
#include "codecs/jpeg_writer.h"

#include "codecs/iptc.h"
#include "codecs/save_progress.h"
#include "codecs/write_failure.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

static_assert(jpegLargestSide == JPEG_MAX_DIMENSION, "the size libjpeg refuses to write");

namespace {

constexpr size_t markerLimit = 65533;  // data bytes of one marker segment

// One marker segment's data, its signature first.
struct Segment {
  int marker;
  std::vector<unsigned char> data;
};

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  int systemError;                // errno of the file's failed write, or 0
  char message[JMSG_LENGTH_MAX];  // libjpeg's own words for any other error
};

// A failed write of libjpeg's stdio destination stops right after fwrite or fflush, so
// errno is still theirs here.
[[noreturn]] void leaveOnError(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  if (errors->base.msg_code == JERR_FILE_WRITE)
    errors->systemError = errno ? errno : EIO;
  else
    errors->base.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings and traces: the program prints none of them.
void ignoreMessage(j_common_ptr, int) {}

// Everything the long jump may leave behind lives here, outside the jumping frame.
struct JpegSession {
  jpeg_compress_struct info;
  JpegErrors errors;
  const Fl_RGB_Image* picture;
  int quality;
  const SaveProgress* progress;
  const std::vector<Segment>* segments;
  unsigned char* rgbRow;  // RGBA pictures: one row without its alpha
};

void dropAlpha(const unsigned char* rgba, unsigned char* rgb, int width) {
  for (int x = 0; x < width; ++x) std::memcpy(rgb + 3 * size_t(x), rgba + 4 * size_t(x), 3);
}

// The only frame libjpeg jumps out of; it holds no object with a destructor.
bool encodeInto(JpegSession& s, FILE* file) {
  if (setjmp(s.errors.jump)) return false;
  errno = 0;
  jpeg_create_compress(&s.info);
  jpeg_stdio_dest(&s.info, file);
  const int width = s.picture->w(), height = s.picture->h(), depth = s.picture->d();
  s.info.image_width = JDIMENSION(width);
  s.info.image_height = JDIMENSION(height);
  s.info.input_components = 3;
  s.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s.info);  // YCbCr with 2 × 2 luma sampling: 4:2:0, baseline
  jpeg_set_quality(&s.info, s.quality, TRUE);
  jpeg_start_compress(&s.info, TRUE);
  for (const Segment& segment : *s.segments)
    jpeg_write_marker(&s.info, segment.marker, segment.data.data(), unsigned(segment.data.size()));
  const unsigned char* pixels = s.picture->array;
  reportSaveProgress(*s.progress, 0, height);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = pixels + size_t(y) * size_t(width) * size_t(depth);
    if (depth == 4) dropAlpha(row, s.rgbRow, width);
    JSAMPROW rows[1] = {depth == 4 ? s.rgbRow : const_cast<unsigned char*>(row)};
    jpeg_write_scanlines(&s.info, rows, 1);
    if (y + 1 < height) reportSaveProgress(*s.progress, y + 1, height);
  }
  jpeg_finish_compress(&s.info);
  return true;
}

bool writeFile(FILE* file, const Fl_RGB_Image* picture, int quality, const SaveProgress& progress,
               const std::vector<Segment>& segments, std::string& reason) {
  reason = "out of memory";
  std::unique_ptr<unsigned char[]> rgbRow;
  if (picture->d() == 4) {
    rgbRow.reset(new (std::nothrow) unsigned char[size_t(picture->w()) * 3]);
    if (!rgbRow) return false;
  }
  JpegSession s{};
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = leaveOnError;
  s.errors.base.emit_message = ignoreMessage;
  s.picture = picture;
  s.quality = quality;
  s.progress = &progress;
  s.segments = &segments;
  s.rgbRow = rgbRow.get();
  const bool written = encodeInto(s, file);
  jpeg_destroy_compress(&s.info);
  reason = s.errors.systemError ? systemReason(s.errors.systemError) : s.errors.message;
  return written;
}

// Why the picture is not written at all, before any file is made; empty when it is.
std::string refusedJpeg(const Fl_RGB_Image* picture, const char* path, int quality) {
  const std::string refused = refusedPicture(picture, path);
  if (!refused.empty()) return refused;
  if (quality < 1 || quality > 100) return "JPEG quality must be 1 to 100";
  return jpegSizeProblem(uint64_t(picture->w()), uint64_t(picture->h()));
}

// The signature (with its terminator) and the bytes as one segment, when there are bytes.
// Data too large for one segment is left out: a second segment would not be read as its rest.
void addSegment(std::vector<Segment>& segments, int marker, const char* signature,
                size_t signatureBytes, const std::vector<unsigned char>& bytes) {
  if (bytes.empty() || signatureBytes + bytes.size() > markerLimit) return;
  Segment segment{marker, std::vector<unsigned char>(signature, signature + signatureBytes)};
  segment.data.insert(segment.data.end(), bytes.begin(), bytes.end());
  segments.push_back(std::move(segment));
}

std::vector<Segment> segmentsOf(const EmbeddedData& metadata) {
  static const char exif[] = "Exif\0";  // with its terminator: "Exif\0\0"
  static const char xmp[] = "http://ns.adobe.com/xap/1.0/";
  static const char photoshop[] = "Photoshop 3.0";
  std::vector<Segment> segments;
  addSegment(segments, JPEG_APP0 + 1, exif, sizeof exif, metadata.exif);
  addSegment(segments, JPEG_APP0 + 1, xmp, sizeof xmp, metadata.xmp);
  if (!metadata.iptc.empty())
    addSegment(segments, JPEG_APP0 + 13, photoshop, sizeof photoshop,
               resourcesOfIptc(metadata.iptc));
  return segments;
}

}  // namespace

std::string jpegSizeProblem(uint64_t width, uint64_t height) {
  const char* side = width > jpegLargestSide ? "wider" : height > jpegLargestSide ? "taller" : "";
  if (!*side) return std::string();
  const uint64_t size = width > jpegLargestSide ? width : height;
  return std::string(side) + " than JPEG allows: " + std::to_string(size) + " px; use PNG";
}

bool writeJpeg(const Fl_RGB_Image* picture, const char* path, int quality,
               const SaveProgress& progress, const EmbeddedData& metadata, std::string* reason) {
  const std::string refused = refusedJpeg(picture, path, quality);
  if (!refused.empty()) {
    if (reason) *reason = refused;
    return false;
  }
  const std::vector<Segment> segments = segmentsOf(metadata);
  return writeExplained(
      path,
      [&](FILE* file, std::string& why) {
        return writeFile(file, picture, quality, progress, segments, why);
      },
      reason);
}
