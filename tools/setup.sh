#!/usr/bin/env bash
# Installs the missing Debian packages of tools/packages.txt (with --tests, those of
# tools/test-packages.txt too), then configures and builds one build folder, or only the
# targets named in BRIVANE_TARGETS. With --dry-run it prints what it would install and stops.
# Usage: [BRIVANE_TARGETS="a b"] tools/setup.sh [--tests] [--dry-run] BUILD_DIR [cmake options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

lists=("$root/tools/packages.txt")
dry_run=0
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --tests) lists+=("$root/tools/test-packages.txt") ;;
    --dry-run) dry_run=1 ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done

wanted=()
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  wanted+=("$pkg")
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < <(cat "${lists[@]}")

if ((dry_run)); then
  echo "Packages: ${wanted[*]}"
  echo "Missing: ${missing[*]:-}"
  exit 0
fi

if ((${#missing[@]})); then
  sudo=""
  [[ "$(id -u)" != 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

build="$1"; shift
mkdir -p "$(dirname "$build")"
cmake -S "$root" -B "$build" "$@" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
targets=()
for target in ${BRIVANE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
