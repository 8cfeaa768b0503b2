#!/usr/bin/env bash
# The same photo through the Linux brivane-cli and the Windows brivane-cli.exe under Wine:
# every operator must give the same pixels, from a PNG on one thread and on all, and from
# JPEGs of each chroma layout (both systems decode with libjpeg-turbo 2.1.5) and one in Adobe
# RGB (both convert with Little CMS 2.14), from a 16-bit TIFF (libtiff 4.5.0) and from a DNG
# mosaicked from the photo (LibRaw 0.20.2), which make_dng of the Linux build writes; and the
# float samples those two decode to, compared through wide_digest built for each system.
# Usage: cross_platform_test.sh LINUX_CLI WINDOWS_CLI_EXE MAKE_DNG LINUX_DIGEST WINDOWS_DIGEST_EXE
#   (WINEPREFIX as the caller set it)
set -euo pipefail
linux="$(realpath "$1")"
windows="$(realpath "$2")"
make_dng="$(realpath "$3")"
linux_digest="$(realpath "$4")"
windows_digest="$(realpath "$5")"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
adobe_profile=/usr/share/color/icc/colord/AdobeRGB1998.icc
[[ -f "$adobe_profile" ]] || { echo "FAIL: $adobe_profile (colord-data) is missing"; exit 1; }

work="$(mktemp -d /tmp/brivane-cross.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Large enough that every thread of a many-core machine gets rows of its own; 1064 rows end
# in half a block of subsampled chroma, where upsampling has the fewest neighbours.
convert "$source/data/widgets/aitzgorri.jpg" -resize 1600x1064! "$work/photo.png"
# The camera's own file, 4:2:2.
cp "$source/data/widgets/aitzgorri.jpg" "$work/camera.jpg"
convert "$work/photo.png" -sampling-factor 2x2 -quality 90 "$work/chroma-420.jpg"
convert "$work/photo.png" -sampling-factor 1x1 -quality 90 "$work/chroma-444.jpg"
# The 4:2:0 file again with a profile: on a picture with none, -profile only attaches it.
convert "$work/photo.png" -profile "$adobe_profile" -sampling-factor 2x2 -quality 90 "$work/adobe-rgb.jpg"
# 16 bits a sample, the low byte not a copy of the high one, so that cutting to 8 bits shows.
convert "$work/photo.png" -depth 16 -evaluate multiply 0.98 -compress zip "$work/deep.tif"
# Turned a quarter clockwise, so that LibRaw's turn is compared too.
"$make_dng" "$work/photo.png" "$work/camera.dng" 6
# 12 megapixels, where a last-bit difference of the two systems' maths libraries once turned
# a few of the demosaicking's choices.
convert "$source/data/widgets/aitzgorri.jpg" -resize 4000x3000! "$work/large.png"
"$make_dng" "$work/large.png" "$work/large.dng" 8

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

check() {
  local input="$1" mode="$2" threads="$3" pixels peak
  pixels="$(both "$input" "$mode" "$threads" "$mode-$threads-${input%.*}")"
  if [[ "$pixels" == 0 ]]; then
    echo "ok: $mode from $input on $threads thread(s): the same pixels"
  else
    # ImageMagick gives the peak on its 16-bit scale.
    peak="$(compare -metric PAE "$work/$mode-$threads-${input%.*}-linux.png" \
      "$work/$mode-$threads-${input%.*}-windows.png" null: 2>&1 | awk '{printf "%d", $1 / 257}' || true)"
    echo "FAIL: $mode from $input on $threads thread(s): $pixels pixels differ, by up to $peak of 255 levels"
    failed=$((failed + 1))
  fi
}

inputs=(photo.png camera.jpg chroma-420.jpg chroma-444.jpg adobe-rgb.jpg camera.dng)
# A build without the TIFF reader refuses the TIFF on both systems alike: nothing to compare.
if "$linux" -q "$work/deep.tif" -o "$work/deep-probe.png" 2> /dev/null; then
  inputs+=(deep.tif)
else
  echo "skipped: deep.tif, which the Linux brivane-cli does not read"
fi
for mode in log reinhard eclahe; do
  check photo.png "$mode" 1
  check camera.dng "$mode" 1
  for input in "${inputs[@]}"; do
    check "$input" "$mode" "$(nproc)"
  done
done
# The float samples of the high-range files, before any operator or rounding to bytes.
digests=(camera.dng large.dng)
[[ " ${inputs[*]} " == *" deep.tif "* ]] && digests+=(deep.tif)
for input in "${digests[@]}"; do
  linux_samples="$("$linux_digest" "$work/$input")"
  windows_samples="$(cd "$work" && "$wine" "$windows_digest" "$input" | tr -d '\r')"
  if [[ "$linux_samples" == "$windows_samples" ]]; then
    echo "ok: the float samples of $input: the same ($linux_samples)"
  else
    echo "FAIL: the float samples of $input: $linux_samples on Linux, $windows_samples on Windows"
    failed=$((failed + 1))
  fi
done
# Were the profile ignored on both systems, the two would still agree.
pixels="$(differing "$work/log-$(nproc)-adobe-rgb-linux.png" "$work/log-$(nproc)-chroma-420-linux.png")"
if [[ "$pixels" == 0 ]]; then
  echo "FAIL: the Adobe RGB photo came out as if it were sRGB"
  failed=$((failed + 1))
fi
((failed == 0))
