#!/usr/bin/env bash
# Sets everything up and runs the whole test suite under a private X server.
# Usage: tools/test.sh [--sanitize]   (--sanitize: ASan + UBSan build, halting on the first error)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ "${1:-}" == "--sanitize" ]]; then
  build="$root/build/sanitize"
  mkdir -p "$root/build"
  "$root/tools/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVANE_SANITIZE=ON -DBRIVANE_BENCH=OFF
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
else
  build="$root/build/release"
  mkdir -p "$root/build"
  "$root/tools/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release
fi

cd "$build"
# Test programs run side by side; idle OpenMP threads must sleep, not spin, or they starve each other.
export OMP_WAIT_POLICY=passive
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)"
