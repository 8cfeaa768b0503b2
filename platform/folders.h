// Where this user's files live: the settings base folder, the home folder, the folder
// separator, and the existence test and folder creation the settings store needs.
#pragma once

#include <string>

constexpr char folderSeparator = '/';

// The local application-data folder: LOCALAPPDATA when it is set, as on Windows; otherwise
// the XDG configuration folder (an absolute XDG_CONFIG_HOME, else $HOME/.config). Empty when
// none can be named.
std::string localAppDataDir();

// The user's home folder: USERPROFILE when it is set, as on Windows, else HOME; empty when
// neither is set.
std::string userHomeDir();

// True when something (a file or a folder) exists at path.
bool pathExists(const char* path);

// Creates the folder and any missing parents; false when it could not be made.
bool createFolder(const char* path);
