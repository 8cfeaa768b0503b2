// When a loop of the operators is worth the runtime's threads: waking a team for a few
// thousand samples costs more than it saves, and far more on a busy machine.
#pragma once

#include <cstdint>

constexpr int64_t parallelMinimum = 1 << 14;

inline bool worthThreads(int64_t items) { return items >= parallelMinimum; }
