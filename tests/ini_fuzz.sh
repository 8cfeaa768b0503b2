#!/usr/bin/env bash
# Builds the INI engine's libFuzzer target with clang (ASan + UBSan) and runs it for a while.
# Usage: tests/ini_fuzz.sh [seconds]   (default 60; the build and corpus live in build/fuzz)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
out="$root/build/fuzz"
mkdir -p "$out/ini-corpus"

# The fuzzer is a developer's tool, not part of the suite: it brings its own compiler.
for pkg in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || {
    sudo=""; [[ "$(id -u)" != 0 ]] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$pkg"; }
done

clang++ -std=c++17 -O1 -g -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/ini/ini.cpp" "$root/tests/ini_fuzz.cpp" -o "$out/ini_fuzz"

# Every run rewrites a file; a memory file system keeps that from waiting on the disk.
scratch="$(mktemp -d "$([[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/ini-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
cd "$out"
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ./ini_fuzz -max_total_time="$seconds" -timeout=10 -max_len=4096 -len_control=0 -print_final_stats=1 ini-corpus
