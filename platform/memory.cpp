// The memory budget of one run: the figure a user gives in the environment, or a share of
// the machine's physical memory, against which pictures are measured from their headers.
#include "platform/memory.h"

#include <cstdlib>

namespace {

constexpr uint64_t mebibyte = uint64_t(1) << 20;

// Digits alone, above 0, and small enough that the bytes still fit 64 bits.
bool wholeMebibytes(const char* text, uint64_t& value) {
  if (!text || !*text) return false;
  uint64_t total = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    const unsigned digit = unsigned(*c - '0');
    if (total > (UINT64_MAX / mebibyte - digit) / 10) return false;
    total = total * 10 + digit;
  }
  value = total;
  return total > 0;
}

}  // namespace

bool memoryBudgetSettingValid(const char*& value) {
  value = std::getenv("BRIVANE_MEMORY_MB");
  uint64_t mebibytes = 0;
  return !value || wholeMebibytes(value, mebibytes);
}

uint64_t memoryBudgetBytes() {
  uint64_t mebibytes = 0;
  if (wholeMebibytes(std::getenv("BRIVANE_MEMORY_MB"), mebibytes)) return mebibytes * mebibyte;
  const uint64_t physical = physicalMemoryBytes();
  // Without a figure for the machine there is nothing to take a share of: no limit.
  return physical ? physical / 2 : UINT64_MAX;
}
