// brivane-cli: the executable's entry; everything else lives in cli.cpp.
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  return runCli(argc, argv, stdout, stderr);
}
