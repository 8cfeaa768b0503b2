// brivane-cli: the executable's entry; everything else lives in cli.cpp and its neighbours.
#include "platform/arguments.h"
#include "platform/isolated_work.h"
#include "platform/standard_streams.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  runIsolatedChildIfAsked(argc, argv);
  std::vector<std::string> arguments = programArguments(argc, argv);
  useBinaryStandardStreams();
  return runCli(static_cast<int>(arguments.size()), argumentPointers(arguments).data(), stdin,
                stdout, stderr);
}
