// Decodes the program's pictures from the executable's raw-data resources (compiled from
// the script that resources/CMakeLists.txt writes) into toolkit pictures.
#include "platform/resources.h"

#include "platform/win32.h"

#include <string>
#include <vector>

namespace {

// Longer than any resource name the program has.
constexpr size_t nameCapacity = 80;
// RT_RCDATA in its wide form, which the headers give only when UNICODE is defined.
const LPCWSTR rawData = MAKEINTRESOURCEW(10);

}  // namespace

Fl_PNG_Image* loadResourcePng(const char* name) {
  if (!name || !*name) return nullptr;
  // Empty for text that is not UTF-8.
  const std::wstring wideName = wideText(name);
  if (wideName.empty() || wideName.size() > nameCapacity) return nullptr;
  // Resource names are compared without regard to case.
  HRSRC found = FindResourceW(nullptr, wideName.c_str(), rawData);
  if (!found) return nullptr;
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = size ? LoadResource(nullptr, found) : nullptr;
  const unsigned char* bytes =
      loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return nullptr;
  // The decoder gets a buffer of its own rather than the executable's read-only image.
  const std::vector<unsigned char> copy(bytes, bytes + size);
  Fl_PNG_Image* picture = new Fl_PNG_Image(name, copy.data(), static_cast<int>(size));
  if (picture->w() > 0 && picture->h() > 0) return picture;
  delete picture;
  return nullptr;
}
