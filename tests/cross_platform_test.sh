#!/usr/bin/env bash
# The same photo through the Linux brivane-cli and the Windows brivane-cli.exe under Wine:
# every operator, on one thread and on all, must give the same pixels. A JPEG input is
# decoded by different libjpeg builds on the two systems; its difference is printed only.
# Usage: cross_platform_test.sh LINUX_CLI WINDOWS_CLI_EXE   (WINEPREFIX as the caller set it)
set -euo pipefail
linux="$(realpath "$1")"
windows="$(realpath "$2")"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work="$(mktemp -d /tmp/brivane-cross.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Large enough that every thread of a many-core machine gets rows of its own.
convert "$source/data/widgets/aitzgorri.jpg" -resize 1600x1064! "$work/photo.png"
cp "$source/data/widgets/aitzgorri.jpg" "$work/photo.jpg"

failed=0
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# Runs both tools on one input with one operator and thread count; prints the differing pixels.
both() {
  local input="$1" mode="$2" threads="$3" name="$4"
  OMP_NUM_THREADS="$threads" "$linux" -q -m "$mode" "$work/$input" -o "$work/$name-linux.png"
  # Wine gives the Windows program the Unix environment, OMP_NUM_THREADS included.
  (cd "$work" && OMP_NUM_THREADS="$threads" "$wine" "$windows" -q -m "$mode" "$input" -o "$name-windows.png")
  differing "$work/$name-linux.png" "$work/$name-windows.png"
}

for mode in log reinhard eclahe; do
  for threads in 1 "$(nproc)"; do
    pixels="$(both photo.png "$mode" "$threads" "$mode-$threads")"
    if [[ "$pixels" == 0 ]]; then
      echo "ok: $mode on $threads thread(s): the same pixels"
    else
      echo "FAIL: $mode on $threads thread(s): $pixels pixels differ"
      failed=$((failed + 1))
    fi
  done
  pixels="$(both photo.jpg "$mode" "$(nproc)" "$mode-jpeg")"
  # ImageMagick gives the peak on its 16-bit scale.
  peak="$(compare -metric PAE "$work/$mode-jpeg-linux.png" "$work/$mode-jpeg-windows.png" null: 2>&1 | awk '{printf "%d", $1 / 257}' || true)"
  echo "note: $mode from the JPEG: $pixels of $((400 * 266)) pixels differ, by at most $peak of 255 levels"
done
((failed == 0))
