// The settings store: where the settings file lives, its seed text, the lock that gives each
// window its turn, damaged files moved aside, and the keys it reads and writes through the
// INI engine, each with its default.
#include "config/config_loader.h"

#include "ini/ini.h"
#include "parameters/operator_table.h"
#include "platform/file_lock.h"
#include "platform/file_open.h"
#include "platform/folders.h"
#include "platform/safe_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int pathSize = 512;
constexpr const char* folderName = "BRIVANE";
constexpr const char* fileName = "brivane.cfg";
// Room for the folder, the separator and the file name; the constructor keeps the sum
// within pathSize, so the path is never cut.
constexpr int filePathSize = pathSize + 16;
// A settings file is a few hundred bytes. One over a mebibyte is damaged, and reading and
// rewriting it a key at a time would hold the window for minutes.
constexpr uint64_t damagedSize = 1048576;
// Enough numbered names for every damaged file a user could collect.
constexpr int asideNames = 10000;

// Written once, when there is no settings file. Its MODEnPARAM sections are never read: the
// parameters live in the pN_p sections, which the first save appends. The seed stays as the
// first releases wrote it, because scripts and older copies of the program look for it.
constexpr char seedText[] =
    "[WINDOW]\nX=20\nY=20\nW=790\nH=440\nDT=0\n"
    "[USER]\nlastmode=0\nlastpath=\nresizecopy=1\n"
    "[MODE0PARAM]p0=1.0\np1=0.0\np2=0.0\np3=0.0\n"
    "[MODE1PARAM]p0=1.0\np1=0.3\np2=0.5\np3=0.0\n"
    "[MODE2PARAM]p0=2.0\np1=2.0\np2=1.9\np3=0.0\n";

struct IntegerKey {
  const char* section;
  const char* key;
  int32_t fallback;
};

// In the order of integerField; resizecopy is last, so a save can put lastpath before it.
// A missing X or Y falls back to 10, not the seed's 20: a file that lost its keys has always
// put the window there, and users who moved it back by hand would see it jump.
constexpr IntegerKey integerKeys[] = {
    {"WINDOW", "X", 10},      {"WINDOW", "Y", 10},        {"WINDOW", "W", 790},
    {"WINDOW", "H", 440},     {"WINDOW", "DT", 0},        {"USER", "lastmode", 0},
    {"USER", "histogram", 1}, {"USER", "livepreview", 1}, {"USER", "resizecopy", 1},
};
constexpr int integerKeyCount = sizeof integerKeys / sizeof integerKeys[0];

void paramSection(int mode, char* section) { std::snprintf(section, 16, "p%d_p", mode); }
void paramKey(int index, char* key) { std::snprintf(key, 16, "p%d", index + 1); }

void writeSeed(const char* path) {
  const bool written = writeFileSafely(path, [](FILE* file) {
    return std::fwrite(seedText, 1, sizeof seedText - 1, file) == sizeof seedText - 1;
  });
  // On standard output, in these words: launchers and scripts of earlier releases watch for
  // the line, and the window goes on with its defaults either way.
  if (!written) std::fputs("Failed to create INI !\n", stdout);
}

// Beside the settings file, for every window of every process to take its turn at it.
std::string lockPath(const char* file) { return std::string(file) + ".lock"; }

// Something other than a regular file (a FIFO, a device, a folder) at the path, links
// followed. A FIFO would hold every opening and a device never end a read.
bool isUnusual(const char* path) {
  FileStatus info;
  return pathStatus(path, info) && !info.regular;
}

// Such a settings file or lock is left as it is, and this run keeps nothing in it. A lock that
// merely cannot be made (a read-only folder) still lets the file be read as before.
bool leftAlone(const FileLock& turn, const std::string& lock, const char* file) {
  return (!turn.held() && isUnusual(lock.c_str())) || isUnusual(file);
}

bool isDamaged(const char* file) {
  FileStatus info;
  return pathStatus(file, info) && info.regular && info.size > damagedSize;
}

// To brivane.cfg.bad, or the first free one of brivane.cfg.bad.2, .3 and on. A hard link
// fails where the name is taken, so nothing is ever written over or deleted.
void moveAside(const char* file) {
  const std::string bad = std::string(file) + ".bad";
  for (int number = 1; number <= asideNames; ++number) {
    const std::string name = number == 1 ? bad : bad + "." + std::to_string(number);
    if (linkFile(file, name.c_str())) {
      removeFile(file);
      return;
    }
    if (errno != EEXIST) return;
  }
}

}  // namespace

ConfigLoader::ConfigLoader() {
  const std::string base = localAppDataDir();
  if (base.empty()) return;
  const std::string folder = base + folderSeparator + folderName;
  // The whole file path must fit in the field: a cut path would name another folder, so a
  // base that is too long leaves the settings in the current directory.
  if (folder.size() + 1 + std::strlen(fileName) >= static_cast<size_t>(pathSize)) return;
  std::memcpy(configDir, folder.c_str(), folder.size() + 1);
}

ConfigLoader::~ConfigLoader() { saveConfig(); }

void ConfigLoader::settingsFile(char* path) const {
  std::snprintf(path, filePathSize, "%s%c%s", configDir[0] ? configDir : ".", folderSeparator,
                fileName);
}

std::string ConfigLoader::settingsPath() const {
  char path[filePathSize];
  settingsFile(path);
  return path;
}

int32_t* ConfigLoader::integerField(int index) {
  int32_t* const fields[integerKeyCount] = {
      &winX, &winY, &winW, &winH, &screenIndex, &lastMode, &histogram, &livePreview, &resizeCopy};
  return fields[index];
}

const float* ConfigLoader::modeParams(int32_t mode, int* count) const {
  // Each operator's stored values have a field of the operator's own size.
  static_assert(sizeof modeParams0 / sizeof(float) == operatorTable[0].paramCount);
  static_assert(sizeof modeParams1 / sizeof(float) == operatorTable[1].paramCount);
  static_assert(sizeof modeParams2 / sizeof(float) == operatorTable[2].paramCount);
  const float* const fields[operatorCount] = {modeParams0, modeParams1, modeParams2};
  *count = operatorParamCount(mode);
  return *count ? fields[mode] : nullptr;
}

float* ConfigLoader::modeParams(int32_t mode, int* count) {
  return const_cast<float*>(static_cast<const ConfigLoader*>(this)->modeParams(mode, count));
}

bool ConfigLoader::loadConfig() {
  loaded = false;
  const char* folder = configDir[0] ? configDir : ".";
  if (!pathExists(folder)) createFolder(folder);
  char file[filePathSize];
  settingsFile(file);
  // A window that is saving finishes first, so every key is read from one complete save.
  const std::string lock = lockPath(file);
  const FileLock turn(lock.c_str());
  if (leftAlone(turn, lock, file)) {
    readKeys(nullptr);  // every key's default
    return false;
  }
  if (isDamaged(file)) moveAside(file);
  if (!pathExists(file)) writeSeed(file);
  readKeys(file);
  loaded = true;
  return true;
}

void ConfigLoader::readKeys(const char* file) {
  for (int i = 0; i < integerKeyCount; ++i) {
    const IntegerKey& entry = integerKeys[i];
    *integerField(i) = iniGetInteger(entry.section, entry.key, entry.fallback, file);
  }
  // An empty value keeps the path; "." stands for a missing key.
  char path[pathSize];
  if (iniGetString("USER", "lastpath", ".", path, pathSize, file) > 0) setLastPath(path);
  for (int mode = 0; mode < operatorCount; ++mode) {
    char section[16];
    paramSection(mode, section);
    int count = 0;
    float* values = modeParams(mode, &count);
    for (int i = 0; i < count; ++i) {
      char key[16];
      paramKey(i, key);
      values[i] = iniGetReal(section, key, operatorTable[mode].params[i].defaultValue, file);
    }
  }
}

bool ConfigLoader::saveConfig() {
  if (!loaded) return false;
  char file[filePathSize];
  settingsFile(file);
  // All keys in one turn: two windows closing at once leave one's settings whole, never a mix.
  const std::string lock = lockPath(file);
  const FileLock turn(lock.c_str());
  if (leftAlone(turn, lock, file)) return true;  // what took the files' place since the load
  // lastpath goes before resizecopy: the order decides where missing keys are appended.
  for (int i = 0; i < integerKeyCount; ++i) {
    const IntegerKey& entry = integerKeys[i];
    if (i == integerKeyCount - 1) iniPutString("USER", "lastpath", lastPath, file);
    iniPutInteger(entry.section, entry.key, *integerField(i), file);
  }
  for (int mode = 0; mode < operatorCount; ++mode) {
    char section[16];
    paramSection(mode, section);
    int count = 0;
    const float* values = modeParams(mode, &count);
    for (int i = 0; i < count; ++i) {
      char key[16];
      paramKey(i, key);
      iniPutReal(section, key, values[i], file);
    }
  }
  return true;
}

void ConfigLoader::getWindowPos(int32_t& x, int32_t& y, int32_t& w, int32_t& h,
                                int32_t& screen) const {
  x = winX;
  y = winY;
  w = winW;
  h = winH;
  screen = screenIndex;
}

void ConfigLoader::setWindowPos(int32_t x, int32_t y, int32_t w, int32_t h, int32_t screen) {
  winX = x;
  winY = y;
  winW = w;
  winH = h;
  screenIndex = screen;
}

int32_t ConfigLoader::getLastMode() const { return lastMode; }

void ConfigLoader::setLastMode(int32_t mode) { lastMode = mode; }

const char* ConfigLoader::getLastPath() const { return lastPath; }

void ConfigLoader::setLastPath(const char* text) {
  if (!text) return;
  const size_t length = strnlen(text, sizeof lastPath - 1);
  std::memmove(lastPath, text, length);  // the text may be lastPath itself
  lastPath[length] = 0;
}

void ConfigLoader::getModeParams(int32_t mode, float* values) const {
  int count = 0;
  const float* stored = modeParams(mode, &count);
  if (!values || !stored) return;
  std::memcpy(values, stored, sizeof(float) * static_cast<size_t>(count));
}

void ConfigLoader::setModeParams(int32_t mode, const float* values) {
  lastMode = mode;
  int count = 0;
  float* stored = modeParams(mode, &count);
  if (!values || !stored) return;
  std::memcpy(stored, values, sizeof(float) * static_cast<size_t>(count));
}

int32_t ConfigLoader::getResizeCopy() const { return resizeCopy; }

bool ConfigLoader::getHistogramShown() const { return histogram != 0; }

void ConfigLoader::setHistogramShown(bool shown) { histogram = shown ? 1 : 0; }

bool ConfigLoader::getLivePreview() const { return livePreview != 0; }

void ConfigLoader::setLivePreview(bool on) { livePreview = on ? 1 : 0; }
