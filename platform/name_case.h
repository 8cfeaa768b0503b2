// Whether a folder tells names apart by letter case, and the form in which two names it
// does not tell apart are equal: two outputs that would be one file must be known as such.
#pragma once

#include <string>

// True when the folder at the UTF-8 path takes names differing only in case for one:
// always on Windows; on Linux as a probe finds (a case-folding ext4 or a FAT folder does).
// False when it cannot be told (a folder that cannot be written).
bool folderFoldsCase(const std::string& folder);

// The UTF-8 name with its letters in one case, as a case-folding file system compares them.
std::string caseFolded(const std::string& name);
