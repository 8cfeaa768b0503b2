// Isolated work on Windows, where a process cannot be forked: the work runs in the program,
// its result gathered as the child's would be.
#include "platform/isolated_work.h"

bool runIsolated(const std::function<bool(const ResultSink&)>& work, uint64_t maxResultBytes,
                 std::vector<unsigned char>& result) {
  result.clear();
  const ResultSink sink = [&](const void* bytes, size_t size) {
    if (size > maxResultBytes - result.size()) return false;
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    result.insert(result.end(), from, from + size);
    return true;
  };
  if (work(sink)) return true;
  result.clear();
  return false;
}
