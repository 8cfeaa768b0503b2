// How much memory the pictures of one run may take, so that a small file declaring a huge
// picture is refused from its header instead of exhausting the machine.
#pragma once

#include <cstdint>

// BRIVANE_MEMORY_MB × 1 MiB when that variable holds a whole number above 0 (digits
// alone; any other value is ignored), otherwise half of the machine's physical memory.
// The window takes it so: it has nowhere to report a setting before it opens, and the
// default is always safe. The command-line tool refuses a bad setting first (below).
uint64_t memoryBudgetBytes();

// False when BRIVANE_MEMORY_MB is set to anything but a whole number of mebibytes above 0
// whose bytes fit 64 bits (empty, "abc", "1x", "-1", "0"); value then points at the text.
bool memoryBudgetSettingValid(const char*& value);

// The machine's physical memory in bytes; 0 when the system gives no figure.
uint64_t physicalMemoryBytes();
