// brivane-cli: the executable's entry; everything else lives in cli.cpp.
#include "platform/arguments.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = programArguments(argc, argv);
  return runCli(static_cast<int>(arguments.size()), argumentPointers(arguments).data(), stdout, stderr);
}
