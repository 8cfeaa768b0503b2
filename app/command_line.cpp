// The command line's answers: the short help, naming where this user's settings live, the
// version, and the report of an unknown option.
#include "app/command_line.h"

#include "app/WMain.h"
#include "config/config_loader.h"
#include "platform/console_text.h"
#include "version.h"

namespace {

constexpr const char* programName = "brivane";

bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

std::string helpText() {
  // The store only names its file here; nothing is read or made.
  const ConfigLoader settings;
  return std::string("Usage: ") + programName +
         " [PATH]\n"
         "Give one photograph a high-dynamic-range look in a window: open a PNG, JPEG or\n"
         "BMP picture (PATH, a drop on the window or the load button), pick log mapping,\n"
         "Reinhard '05 or eCLAHE, apply, then save the result or copy it to the clipboard.\n"
         "For many pictures at once, or in scripts, use brivane-cli.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "The operator, its fields, the last folder and the window's place are kept in\n" +
         settings.settingsPath() + "\n";
}

}  // namespace

bool answerCommandLine(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                       int& exitCode) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!isOption(argument)) continue;
    answerOnStartingConsole();
    exitCode = 0;
    if (argument == "--help" || argument == "-h") {
      writeText(out, helpText());
    } else if (argument == "--version") {
      writeText(out, std::string(programName) + " (" + productName + ") " + productVersion + "\n");
    } else {
      writeText(err, std::string(programName) + ": unknown option '" + argument + "' (see " +
                         programName + " --help)\n");
      exitCode = commandLineUsageError;
    }
    return true;
  }
  return false;
}
