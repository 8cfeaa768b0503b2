// Decodes the program's pictures from the executable's raw-data resources (compiled from
// the script that resources/CMakeLists.txt writes) into toolkit pictures.
#include "platform/resources.h"

#include <windows.h>

#include <vector>

namespace {

// Longer than any resource name the program has.
constexpr int nameCapacity = 80;
// RT_RCDATA in its wide form, which the headers give only when UNICODE is defined.
const LPCWSTR rawData = MAKEINTRESOURCEW(10);

}  // namespace

Fl_PNG_Image* loadResourcePng(const char* name) {
  if (!name || !*name)
    return nullptr;
  wchar_t wideName[nameCapacity + 1];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wideName, nameCapacity + 1) == 0)
    return nullptr;
  // Resource names are compared without regard to case.
  HRSRC found = FindResourceW(nullptr, wideName, rawData);
  if (!found)
    return nullptr;
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = size ? LoadResource(nullptr, found) : nullptr;
  const unsigned char* bytes = loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  if (!bytes)
    return nullptr;
  // The decoder gets a buffer of its own rather than the executable's read-only image.
  const std::vector<unsigned char> copy(bytes, bytes + size);
  Fl_PNG_Image* picture = new Fl_PNG_Image(name, copy.data(), static_cast<int>(size));
  if (picture->w() > 0 && picture->h() > 0)
    return picture;
  delete picture;
  return nullptr;
}
