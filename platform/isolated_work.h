// Work that a hostile file may crash inside a library (a camera raw decoder), run where its
// crash cannot take the program down: a child process on Linux, in the program on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Where the work hands over its result, a piece at a time; false once it cannot take more.
using ResultSink = std::function<bool(const void* bytes, size_t size)>;

// Runs work, which passes what it makes to the sink. True, with result holding every byte it
// passed, when the work returned true; false, with result empty, when it returned false,
// crashed, was killed or passed more than maxResultBytes, or when no child could be made.
bool runIsolated(const std::function<bool(const ResultSink&)>& work, uint64_t maxResultBytes,
                 std::vector<unsigned char>& result);
