// JPEG decoding with libjpeg from a buffer of known length, with an error manager that
// hands failures back to the caller instead of ending the process and notes warnings.
#include "codecs/jpeg_reader.h"

#include "codecs/iptc.h"
#include "codecs/decode_report.h"
#include "imaging/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  DecodeReport* report;
};

[[noreturn]] void leaveOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Level −1 is a warning: corrupt data or a premature end, which libjpeg works around.
// Higher levels are trace messages. The program prints none of them.
void noteMessage(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->report->damaged = true;
}

// Everything the long jump may leave behind lives here, outside the jumping frame.
struct JpegSession {
  jpeg_decompress_struct info;
  JpegErrors errors;
  Fl_RGB_Image* picture;
  unsigned char* cmykRow;
  EmbeddedData* embedded;
};

// Adobe writes CMYK inverted (0 is full ink); other writers store plain ink amounts.
void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x) {
    const unsigned char* in = cmyk + 4 * x;
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (unsigned c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? in[c] : 255u - in[c];
      rgb[3 * x + c] = static_cast<unsigned char>((ink * k + 127) / 255);
    }
  }
}

bool startsWith(const jpeg_saved_marker_ptr marker, const char* signature, size_t bytes) {
  return marker->data_length >= bytes && std::memcmp(marker->data, signature, bytes) == 0;
}

constexpr char exifSignature[] = "Exif\0";                       // with its terminator: "Exif\0\0"
constexpr char profileSignature[] = "ICC_PROFILE";               // with its terminator
constexpr char xmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its terminator
constexpr char photoshopSignature[] = "Photoshop 3.0";           // with its terminator
constexpr size_t profileChunkHeader = sizeof profileSignature + 2;  // then number and count

// The chunks numbered 1 … count, each once and all with the same count, joined in order.
std::vector<unsigned char> profileOf(jpeg_saved_marker_ptr markers) {
  const jpeg_saved_marker_ptr none = nullptr;
  std::vector<jpeg_saved_marker_ptr> chunks;
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || !startsWith(m, profileSignature, sizeof profileSignature))
      continue;
    if (m->data_length < profileChunkHeader) return {};
    const unsigned number = m->data[sizeof profileSignature];
    const unsigned count = m->data[sizeof profileSignature + 1];
    if (chunks.empty()) chunks.assign(count, none);
    if (count != chunks.size() || number == 0 || number > count || chunks[number - 1]) return {};
    chunks[number - 1] = m;
  }
  std::vector<unsigned char> profile;
  for (const jpeg_saved_marker_ptr chunk : chunks) {
    if (!chunk) return {};
    profile.insert(profile.end(), chunk->data + profileChunkHeader,
                   chunk->data + chunk->data_length);
  }
  return profile;
}

// What follows the signature in the first APP1 segment that begins with it.
std::vector<unsigned char> app1Of(jpeg_saved_marker_ptr markers, const char* signature,
                                  size_t bytes) {
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && startsWith(m, signature, bytes))
      return std::vector<unsigned char>(m->data + bytes, m->data + m->data_length);
  return {};
}

// Photoshop splits resources too large for one segment over several, each signed anew.
std::vector<unsigned char> iptcOf(jpeg_saved_marker_ptr markers) {
  std::vector<unsigned char> resources;
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next)
    if (m->marker == JPEG_APP0 + 13 && startsWith(m, photoshopSignature, sizeof photoshopSignature))
      resources.insert(resources.end(), m->data + sizeof photoshopSignature,
                       m->data + m->data_length);
  return iptcOfResources(resources.data(), resources.size());
}

// Called while libjpeg still holds the segments: finishing the decompression frees them.
void takeEmbedded(jpeg_saved_marker_ptr markers, EmbeddedData& embedded) {
  embedded.exif = app1Of(markers, exifSignature, sizeof exifSignature);
  embedded.profile = profileOf(markers);
  embedded.xmp = app1Of(markers, xmpSignature, sizeof xmpSignature);
  embedded.iptc = iptcOf(markers);
}

// The only frame libjpeg jumps out of; it holds no object with a destructor.
bool decodeInto(JpegSession& s, const unsigned char* buffer, size_t length, uint64_t maxPixels) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.info);
  jpeg_mem_src(&s.info, buffer, static_cast<unsigned long>(length));
  // Segments are at most 65533 bytes, and the buffer bounds how many there are.
  jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_save_markers(&s.info, JPEG_APP0 + 13, 0xFFFF);
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return false;
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (!s.errors.report->admit(s.info.image_width, s.info.image_height, 3, maxPixels)) return false;
  jpeg_start_decompress(&s.info);
  if (s.info.output_components != (cmyk ? 4 : 3)) return false;
  const unsigned width = s.info.output_width;
  s.picture = newPicture(width, s.info.output_height, 3);
  if (!s.picture) return false;
  if (s.embedded) takeEmbedded(s.info.marker_list, *s.embedded);
  if (cmyk) s.cmykRow = new unsigned char[size_t(width) * 4];
  unsigned char* pixels = mutablePixelsOf(s.picture);
  while (s.info.output_scanline < s.info.output_height) {
    unsigned char* row = pixels + size_t(s.info.output_scanline) * width * 3;
    JSAMPROW target = cmyk ? s.cmykRow : row;
    if (jpeg_read_scanlines(&s.info, &target, 1) != 1) return false;
    if (cmyk) cmykToRgb(s.cmykRow, row, width, s.info.saw_Adobe_marker);
  }
  // Reading on to the end marker tells a file that lacks its last bytes.
  jpeg_finish_decompress(&s.info);
  return true;
}

}  // namespace

Fl_RGB_Image* decodeJpeg(const unsigned char* buffer, size_t length, uint64_t maxPixels,
                         DecodeReport& report, EmbeddedData* embedded) {
  if (!buffer || length == 0) return nullptr;
  JpegSession s{};
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = leaveOnError;
  s.errors.base.emit_message = noteMessage;
  s.errors.report = &report;
  s.embedded = embedded;
  const bool decoded = decodeInto(s, buffer, length, maxPixels);
  // Rows from the one where decoding stopped on are black; an error before the picture
  // existed leaves nothing.
  if (!decoded && s.picture) {
    const size_t rowBytes = size_t(s.picture->w()) * 3;
    const size_t done = s.info.output_scanline;
    std::memset(mutablePixelsOf(s.picture) + done * rowBytes, 0,
                (size_t(s.picture->h()) - done) * rowBytes);
    s.errors.report->damaged = true;
  }
  jpeg_destroy_decompress(&s.info);
  delete[] s.cmykRow;
  return s.picture;
}
