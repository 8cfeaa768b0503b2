#!/usr/bin/env bash
# Benchmark of brivane-cli batches: twenty 1 MP JPEGs at one job, at the default job count
# and through GNU parallel; twenty 24 MP JPEGs at the default, with the peak memory; fifteen
# 24 MP PNGs at -j 15 under a 300 MB budget, with the peak memory.
# Usage: bench/cli_batch.sh BRIVANE_CLI [WORK_FOLDER]
set -euo pipefail
cli="$(realpath "$1")"
work="${2:-$(mktemp -d)}"
source_photo="$(realpath "$(dirname "$0")/../tests/data/widgets/aitzgorri.jpg")"
mkdir -p "$work"
cd "$work"

make_set() {  # make_set FOLDER SIZE: twenty JPEGs of SIZE, each a little different
  mkdir -p "$1"
  convert "$source_photo" -resize "$2!" -quality 92 "$1/base.jpg"
  for i in $(seq -w 1 20); do
    convert "$1/base.jpg" -modulate "100,100,$((90 + 10#$i))" -quality 92 "$1/photo$i.jpg"
  done
  rm "$1/base.jpg"
}

seconds() {  # seconds COMMAND...: the wall-clock time of the command, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

[[ -d small ]] || make_set small 1155x866
[[ -d large ]] || make_set large 6000x4000

echo "cores: $(nproc), memory budget: ${BRIVANE_MEMORY_MB:-half of $(free -m | awk '/Mem:/ {print $2}')} MB"
for run in "-j 1" "default" "parallel -j 15"; do
  rm -rf out && mkdir out
  case "$run" in
    "-j 1") t=$(seconds "$cli" -q -j 1 small/*.jpg -o out) ;;
    default) t=$(seconds "$cli" -q small/*.jpg -o out) ;;
    *) t=$(seconds parallel -j 15 "$cli" -q {} -o out/ ::: small/*.jpg) ;;
  esac
  echo "twenty 1 MP JPEGs, $run: $t s ($(ls out | wc -l) files)"
done

rm -rf out && mkdir out
/usr/bin/time -v "$cli" -q large/*.jpg -o out 2> time.txt
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time.txt)
wall=$(awk '/Elapsed \(wall clock\)/ {print $NF}' time.txt)
budget_mb=${BRIVANE_MEMORY_MB:-$(( $(free -m | awk '/Mem:/ {print $2}') / 2 ))}
echo "twenty 24 MP JPEGs, default: $wall, peak RSS $((peak_kb / 1024)) MB against a budget of $budget_mb MB" \
     "($(ls out | wc -l) files)"

# -j asks for more jobs than the budget holds: the peak memory must stay near the budget.
if [[ ! -d png ]]; then
  mkdir png
  convert "$source_photo" -resize '6000x4000!' -attenuate 0.3 +noise Gaussian png/base.png
  for i in $(seq -w 1 15); do
    convert png/base.png -modulate "100,100,$((90 + 10#$i))" "png/p$i.png"
  done
  rm png/base.png
fi
rm -rf out && mkdir out
BRIVANE_MEMORY_MB=300 /usr/bin/time -v "$cli" -q -j 15 png/*.png -o out 2> time.txt
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time.txt)
wall=$(awk '/Elapsed \(wall clock\)/ {print $NF}' time.txt)
echo "fifteen 24 MP PNGs, -j 15: $wall, peak RSS $((peak_kb / 1024)) MB against a budget of 300 MB" \
     "($(ls out | wc -l) files)"
