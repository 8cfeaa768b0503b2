// What the Windows forms of the platform files share: UTF-8 paths turned into the UTF-16
// ones the system takes, a file's identity from its handle, system errors as errno values.
#pragma once

#include "platform/file_identity.h"

#include <windows.h>

#include <string>

// UTF-16 for the UTF-8 path; an absolute one of MAX_PATH or more gets the \\?\ prefix that
// lifts the length limit. Empty for text that is not UTF-8.
std::wstring widePath(const char* path);
// UTF-16 for UTF-8 text; empty for text that is not UTF-8.
std::wstring wideText(const char* text);
// UTF-8 for UTF-16 text.
std::string utf8Text(const wchar_t* text);

// Volume serial number and file index of the open file.
bool handleIdentity(HANDLE handle, FileIdentity& identity);

// Sets errno for the thread's last system error.
void setErrnoFromLastError();
