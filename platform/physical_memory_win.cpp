// The machine's physical memory on Windows, as GlobalMemoryStatusEx reports it.
#include "platform/memory.h"

#include <windows.h>

uint64_t physicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}
