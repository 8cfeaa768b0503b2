// The settings store: window geometry, last operator, last path, the histogram, live preview
// and clipboard resize switches and every operator's parameters, kept in the INI settings file
// between runs.
#pragma once

#include <cstdint>
#include <string>

class ConfigLoader {
public:
  // Determines the settings folder; every value stays zero until loadConfig.
  ConfigLoader();
  // Saves once more (nothing when loadConfig never ran).
  virtual ~ConfigLoader();
  ConfigLoader(const ConfigLoader&) = delete;
  ConfigLoader& operator=(const ConfigLoader&) = delete;

  // Creates the folder and the seeded file when they are missing, then reads every key. A
  // file over 1 MiB is damaged: it is moved aside to brivane.cfg.bad (or .bad.2, .bad.3, …,
  // never over an existing one) and a fresh seed takes its place. The reads hold the lock
  // brivane.cfg.lock beside the file, so they never see another window's save half done.
  // False when the file or the lock is something other than a regular file (a FIFO, a
  // device, a folder): that is left alone, every value takes its default, and nothing of this
  // run is saved.
  bool loadConfig();
  // Writes every key, all of them under the lock; false, writing nothing, before a loadConfig
  // that returned true, true after it even when the file could not be written.
  bool saveConfig();
  // The settings file's path, for the user to be told where the settings live.
  std::string settingsPath() const;

  void getWindowPos(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& screen) const;
  void setWindowPos(int32_t x, int32_t y, int32_t w, int32_t h, int32_t screen);
  int32_t getLastMode() const;
  // -1 means no operator was selected.
  void setLastMode(int32_t mode);
  // Never null; empty when no path is known.
  const char* getLastPath() const;
  // Keeps at most the first 511 bytes; a null text changes nothing.
  void setLastPath(const char* text);
  // Modes 0, 1 and 2 copy 2, 4 and 3 values; any other mode or a null array copies nothing.
  void getModeParams(int32_t mode, float* values) const;
  // Always makes mode the last mode; then takes the mode's values from a non-null array.
  void setModeParams(int32_t mode, const float* values);
  int32_t getResizeCopy() const;
  // Whether the viewer paints its histogram overlay; shown unless stored as 0.
  bool getHistogramShown() const;
  void setHistogramShown(bool shown);
  // The window's live preview: on unless the stored value is 0.
  bool getLivePreview() const;
  void setLivePreview(bool on);

private:
  const float* modeParams(int32_t mode, int* count) const;
  float* modeParams(int32_t mode, int* count);
  int32_t* integerField(int index);
  void settingsFile(char* path) const;
  // Every key from the file, each with its default; a null file gives the defaults.
  void readKeys(const char* file);

  bool loaded = false;
  int32_t winX = 0;
  int32_t winY = 0;
  int32_t winW = 0;
  int32_t winH = 0;
  int32_t screenIndex = 0;
  int32_t resizeCopy = 0;
  int32_t livePreview = 0;
  int32_t lastMode = 0;
  int32_t histogram = 0;
  float modeParams0[2] = {};
  float modeParams1[4] = {};
  float modeParams2[3] = {};
  char lastPath[512] = {};
  char configDir[512] = {};
};
