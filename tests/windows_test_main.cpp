// The main of the test programs built for Windows: GoogleTest's own, except that a child
// started for isolated work does only that, and that the program ends itself once the results
// are out, since under Wine it may hang in OpenMP's exit.
#include "platform/isolated_work.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  runIsolatedChildIfAsked(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // Unlike exit and _exit, this runs no library's detach code, where the hang is.
  TerminateProcess(GetCurrentProcess(), UINT(result));
  return result;
}
