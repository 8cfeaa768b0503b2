// The INI file engine: reads and writes single values in an INI text file, a line at a time.
// Every call opens, works on and closes the file by itself; nothing is kept between calls.
// A load or a save of the settings is some 54 such calls: a few milliseconds on a file of a
// few hundred bytes, and a file edited by hand or by another tool is never overwritten by
// a copy held in memory.
// Only a regular file is opened (links followed): a FIFO, a device or a folder is taken as a
// file that cannot be read, and nothing waits on it.
#pragma once

#include <cstdint>

// Line buffer size: lines are read in pieces of at most INI_BUFFERSIZE - 1 bytes, and every
// line the engine writes (line end included) fits in that many bytes.
constexpr int INI_BUFFERSIZE = 512;

// A null or empty section names the keys before the first section line. Sections and keys
// match without regard to letter case; only the first matching section is searched.

// Copies the key's cleaned value, or the default (empty when null), into buffer, at most
// bufferSize - 1 bytes; returns the length copied. A found key with an empty value gives the
// empty text. Returns 0 without touching buffer when buffer or key is null or bufferSize < 1.
int iniGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                 int bufferSize, const char* fileName);

// Decimal, or hexadecimal when the second character is x or X; an empty or missing value
// gives the default, text that does not start with a number gives 0.
int32_t iniGetInteger(const char* section, const char* key, int32_t defaultValue,
                      const char* fileName);

float iniGetReal(const char* section, const char* key, float defaultValue, const char* fileName);

// Writes, replaces or deletes one value: a null value deletes the key, a null key the whole
// section. A value of the old one's length goes over it in place; any other change writes a
// new copy through writeFileSafely (links, permissions and owner kept). A missing file is
// made; one that exists but cannot be read (or is no regular file) is never written over.
// Returns 1 on success, 0 when the file could not be written (it is then unchanged) or the
// value holds a line feed, which no line could keep.
int iniPutString(const char* section, const char* key, const char* value, const char* fileName);

int iniPutInteger(const char* section, const char* key, int32_t value, const char* fileName);

// Written as the C format "%f" gives it: six decimals.
int iniPutReal(const char* section, const char* key, float value, const char* fileName);
