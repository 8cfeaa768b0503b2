#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one from its seed corpus.
# Usage: tools/fuzz.sh [seconds per target]   (default 60; build, corpora and findings in build/fuzz)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: tools/fuzz.sh [seconds per target]" >&2; exit 2; }
targets=(bmp_fuzz picture_fuzz tiff_fuzz radiance_fuzz exif_fuzz ini_fuzz)
build="$root/build/fuzz"
started=$SECONDS

# The build's own output is long; it is shown only when the build fails.
mkdir -p "$root/build"
CC=clang CXX=clang++ "$root/tools/setup.sh" --tests "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIVANE_FUZZ=ON -DBRIVANE_BENCH=OFF -DBUILD_TESTING=OFF > "$build.build.log" 2>&1 ||
  { tail -n 60 "$build.build.log"; echo "fuzz: build failed (log: $build.build.log)"; exit 1; }
built=$((SECONDS - started))

# Every run rewrites a file; a memory file system keeps that from waiting on the disk, and a
# private folder lets a crashed target's files be swept away with it.
scratch="$(mktemp -d "$([[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/brivane-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Targets run side by side, one thread each: the decoders' parallel loops take the same
# paths with one thread, and a team per target would only starve the others.
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive
# The picture targets refuse pictures beyond what this budget allows, far below -rss_limit_mb.
export BRIVANE_MEMORY_MB=256

# Each run starts from the committed seeds alone (the copy grows, the seeds stay as they
# are) with a fixed seed, so a finding can be replayed from its artifact.
run() {
  local target="$1"
  local corpus="$build/corpus/$target"
  local options=(-max_len=4096)
  [[ "$target" == ini_fuzz ]] && options+=(-len_control=0)
  rm -rf "$corpus" && mkdir -p "$corpus" "$build/findings"
  cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
  "$build/tests/fuzz/$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${options[@]}" -artifact_prefix="$build/findings/$target-" "$corpus" \
    > "$build/$target.log" 2>&1
}

# As many targets at once as there are cores, each one thread (nproc would count the
# OpenMP limit above instead).
slots=$(env -u OMP_NUM_THREADS nproc)
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  (status=0; run "$target" || status=$?; echo "$status" > "$build/$target.rc") &
done
wait

failed=0
for target in "${targets[@]}"; do
  log="$build/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
  if [[ "$(cat "$build/$target.rc")" == 0 ]]; then
    echo "$target: ${runs:-?} executions in ${took:-$seconds} s, no crash"
  else
    failed=1
    # A camera raw file that crashes LibRaw ends only the child process that develops it:
    # the child's report and input are in the log and the findings too, but the run goes
    # on. What failed the run is the last report, and the last input written.
    reproducer="$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)"
    last="$({ grep -n -E 'ERROR:' "$log" || true; } | tail -n 1 | cut -d: -f1)"
    echo "$target: FAILED after ${runs:-?} executions: $( ((last)) && sed -n "${last}p" "$log" || echo "see the log")"
    # The top of its stack, since CI keeps only what this prints.
    ((last)) && tail -n +"$last" "$log" | grep -m 10 -E '^ +#[0-9]+ ' | sed 's/^ */    /' || true
    echo "  reproducer: ${reproducer:-none written}; log: $log"
    echo "  replay: $build/tests/fuzz/$target ${reproducer:-}"
    # The input itself, for a finding made on a machine whose files are gone after the run.
    [[ -f "$reproducer" ]] && echo "  reproducer as base64: $(base64 -w 0 "$reproducer")"
  fi
done
echo "fuzz: ${#targets[@]} targets, $seconds s each; build $built s, total $((SECONDS - started)) s"
exit "$failed"
