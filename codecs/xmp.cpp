// XMP rewritten as text: a packet is XML, but of the two properties set here only their
// values change, so the packet is searched rather than parsed, and everything else stays
// byte for byte as it was.
#include "codecs/xmp.h"

#include <algorithm>
#include <string>

namespace {

const char tiffNamespace[] = "http://ns.adobe.com/tiff/1.0/";
const char exifNamespace[] = "http://ns.adobe.com/exif/1.0/";

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t skipSpace(const std::string& text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// The prefixes the packet binds to the namespace (xmlns:PREFIX="URI", either quote).
std::vector<std::string> prefixesOf(const std::string& text, const std::string& uri) {
  std::vector<std::string> prefixes;
  const std::string declaration = "xmlns:";
  for (size_t at = text.find(declaration); at != std::string::npos;
       at = text.find(declaration, at + 1)) {
    const size_t nameAt = at + declaration.size();
    const size_t equals = text.find('=', nameAt);
    if (equals == std::string::npos) break;
    std::string prefix = text.substr(nameAt, equals - nameAt);
    while (!prefix.empty() && isSpace(prefix.back())) prefix.pop_back();
    const size_t quoteAt = skipSpace(text, equals + 1);
    if (quoteAt >= text.size() || (text[quoteAt] != '"' && text[quoteAt] != '\'')) continue;
    const size_t end = text.find(text[quoteAt], quoteAt + 1);
    if (end == std::string::npos) break;
    const bool known = std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
    if (text.compare(quoteAt + 1, end - quoteAt - 1, uri) == 0 && !prefix.empty() && !known)
      prefixes.push_back(prefix);
  }
  return prefixes;
}

// Where the value of the property named at `at` starts and ends: an attribute's between its
// quotes, an element's between its start tag and the next tag. False for anything else: a
// closing tag, a longer name that begins with this one, an empty element.
bool valueOf(const std::string& text, size_t at, size_t nameBytes, size_t& from, size_t& to) {
  if (at == 0) return false;
  const char before = text[at - 1];
  size_t after = at + nameBytes;
  if (after >= text.size()) return false;
  if (isSpace(before)) {
    after = skipSpace(text, after);
    if (after >= text.size() || text[after] != '=') return false;
    const size_t quoteAt = skipSpace(text, after + 1);
    if (quoteAt >= text.size() || (text[quoteAt] != '"' && text[quoteAt] != '\'')) return false;
    const size_t end = text.find(text[quoteAt], quoteAt + 1);
    if (end == std::string::npos) return false;
    from = quoteAt + 1;
    to = end;
    return true;
  }
  if (before != '<' || (text[after] != '>' && !isSpace(text[after]))) return false;
  const size_t close = text.find('>', after);
  if (close == std::string::npos || text[close - 1] == '/') return false;
  const size_t next = text.find('<', close);
  if (next == std::string::npos) return false;
  from = close + 1;
  to = next;
  return true;
}

// The text with every value of the property replaced, made in one pass over it.
std::string withProperty(const std::string& text, const std::string& name,
                         const std::string& value) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    size_t from = 0, to = 0;
    if (at < copied || !valueOf(text, at, name.size(), from, to)) continue;
    out.append(text, copied, from - copied);
    out += value;
    copied = to;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

int xmpOrientation(const unsigned char* packet, size_t length) {
  if (!packet || length == 0) return 1;
  const std::string text(reinterpret_cast<const char*>(packet), length);
  for (const std::string& prefix : prefixesOf(text, tiffNamespace)) {
    const std::string name = prefix + ":Orientation";
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      size_t from = 0, to = 0;
      if (!valueOf(text, at, name.size(), from, to)) continue;
      const std::string value = text.substr(from, to - from);
      return value.size() == 1 && value[0] >= '1' && value[0] <= '8' ? value[0] - '0' : 1;
    }
  }
  return 1;
}

std::vector<unsigned char> xmpForOutput(const unsigned char* packet, size_t length, bool toSrgb) {
  if (!packet || length == 0) return {};
  std::string text(reinterpret_cast<const char*>(packet), length);
  for (const std::string& prefix : prefixesOf(text, tiffNamespace))
    text = withProperty(text, prefix + ":Orientation", "1");
  if (toSrgb)
    for (const std::string& prefix : prefixesOf(text, exifNamespace))
      text = withProperty(text, prefix + ":ColorSpace", "1");
  return std::vector<unsigned char>(text.begin(), text.end());
}
