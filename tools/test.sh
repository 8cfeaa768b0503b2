#!/usr/bin/env bash
# Sets everything up and runs the whole test suite under a private X server.
# Usage: tools/test.sh [--sanitize | --thread]
#   --sanitize: ASan + UBSan build, halting on the first error
#   --thread:   ThreadSanitizer build (build/tsan) running only the window tests of the
#               worker jobs (app_road_test's RoadTest and SaveTest), halting on the first report
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
only=()

if [[ "${1:-}" == "--thread" ]]; then
  build="$root/build/tsan"
  mkdir -p "$root/build"
  # Only the program these tests run is built: the rest would cost minutes on two cores.
  BRIVANE_TARGETS=app_road_test "$root/tools/setup.sh" --tests "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIVANE_BENCH=OFF -DBRIVANE_WERROR=ON \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  # libgomp is not built for the sanitizer, which would take the hand-overs between its
  # threads for races. With one thread per team no OpenMP thread starts: every thread
  # the sanitizer sees is the program's own, and every loop runs on the job that calls it.
  export OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1
  export GTEST_FILTER='RoadTest.*:SaveTest.*'
  only=(-R '^app_road_test$')
elif [[ "${1:-}" == "--sanitize" ]]; then
  build="$root/build/sanitize"
  mkdir -p "$root/build"
  "$root/tools/setup.sh" --tests "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVANE_SANITIZE=ON -DBRIVANE_BENCH=OFF -DBRIVANE_WERROR=ON
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
else
  build="$root/build/release"
  mkdir -p "$root/build"
  "$root/tools/setup.sh" --tests "$build" -DCMAKE_BUILD_TYPE=Release -DBRIVANE_WERROR=ON
fi

cd "$build"
# Test programs run side by side; idle OpenMP threads must sleep, not spin, or they starve each other.
export OMP_WAIT_POLICY=passive
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error --output-on-failure -j "$(nproc)" "${only[@]}"
