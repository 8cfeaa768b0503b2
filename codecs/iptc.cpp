// IPTC records found in and put into their carriers, every length checked against the
// bytes that hold it.
#include "codecs/iptc.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint16_t iptcResource = 0x0404;
constexpr unsigned char resourceSignature[4] = {'8', 'B', 'I', 'M'};

uint32_t big16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t big32(const unsigned char* p) { return big16(p) << 16 | big16(p + 2); }

bool signedAsResource(const unsigned char* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] != resourceSignature[i]) return false;
  return true;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::vector<unsigned char> iptcOfResources(const unsigned char* blocks, size_t length) {
  size_t at = 0;
  // Signature, identifier and the name's length byte come before the name.
  while (blocks && length - at >= 7 && signedAsResource(blocks + at)) {
    const uint32_t id = big16(blocks + at + 4);
    // The name, a Pascal string, is padded to an even length with its length byte.
    const size_t nameBytes = (size_t(blocks[at + 6]) + 2) & ~size_t(1);
    if (length - at - 6 < nameBytes + 4) break;
    const size_t sizeAt = at + 6 + nameBytes;
    const uint64_t size = big32(blocks + sizeAt);
    if (size > length - sizeAt - 4) break;
    const unsigned char* data = blocks + sizeAt + 4;
    if (id == iptcResource) return std::vector<unsigned char>(data, data + size);
    const uint64_t next = sizeAt + 4 + size + (size & 1);
    if (next >= length) break;
    at = size_t(next);
  }
  return {};
}

std::vector<unsigned char> resourcesOfIptc(const std::vector<unsigned char>& iptc) {
  const size_t size = iptc.size();
  std::vector<unsigned char> out = {'8',
                                    'B',
                                    'I',
                                    'M',
                                    uint8_t(iptcResource >> 8),
                                    uint8_t(iptcResource & 0xFF),
                                    0,
                                    0,
                                    uint8_t(size >> 24),
                                    uint8_t(size >> 16),
                                    uint8_t(size >> 8),
                                    uint8_t(size)};
  out.reserve(out.size() + size + 1);
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (size & 1) out.push_back(0);
  return out;
}

std::vector<unsigned char> iptcOfRawProfile(const unsigned char* text, size_t length) {
  size_t at = 0;
  const auto skipSpace = [&] {
    while (at < length && isSpace(text[at])) ++at;
  };
  if (!text) return {};
  // The name's line, then the length.
  skipSpace();
  while (at < length && text[at] != '\n') ++at;
  skipSpace();
  uint64_t size = 0;
  bool digits = false;
  for (; at < length && text[at] >= '0' && text[at] <= '9' && size <= length; ++at) {
    size = size * 10 + uint64_t(text[at] - '0');
    digits = true;
  }
  // Two digits a byte: a length the text cannot hold is no profile.
  if (!digits || size == 0 || size > (length - at) / 2) return {};
  std::vector<unsigned char> bytes;
  bytes.reserve(size_t(size));
  while (bytes.size() < size) {
    skipSpace();
    if (length - at < 2) return {};
    const int high = hexValue(text[at]), low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    at += 2;
  }
  if (bytes.size() >= 4 && signedAsResource(bytes.data()))
    return iptcOfResources(bytes.data(), bytes.size());
  // The records themselves: each begins with the tag marker 0x1C.
  return bytes[0] == 0x1C ? bytes : std::vector<unsigned char>();
}

std::string rawProfileOfIptc(const std::vector<unsigned char>& iptc) {
  const std::vector<unsigned char> blocks = resourcesOfIptc(iptc);
  char head[48];
  std::snprintf(head, sizeof head, "\nIPTC profile\n%8zu\n", blocks.size());
  std::string text = head;
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < blocks.size(); ++i) {
    text += digits[blocks[i] >> 4];
    text += digits[blocks[i] & 15];
    if (i % 36 == 35 || i + 1 == blocks.size()) text += '\n';
  }
  return text;
}
