// How much memory the pictures of one run may take, so that a small file declaring a huge
// picture is refused from its header instead of exhausting the machine.
#pragma once

#include <cstdint>

// BRIVANE_MEMORY_MB × 1 MiB when that variable holds a whole number above 0 (digits
// alone; any other value is ignored), otherwise half of the machine's physical memory.
uint64_t memoryBudgetBytes();

// The machine's physical memory in bytes; 0 when the system gives no figure.
uint64_t physicalMemoryBytes();
