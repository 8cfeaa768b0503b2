#!/usr/bin/env bash
# Formats the C++ sources in the house style (.clang-format), or with --check only says which
# files differ from it and fails. Usage: tools/format.sh [--check] [FOLDER...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
check=false
if [[ "${1:-}" == "--check" ]]; then
  check=true
  shift
fi
cd "$root"
folders=("$@")
((${#folders[@]})) || folders=(app bench codecs config imaging ini platform resources road tests tonemap tools widgets)
mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
((${#files[@]})) || exit 0
if $check; then
  status=0
  for file in "${files[@]}"; do
    if ! clang-format --dry-run -Werror "$file" > /dev/null 2>&1; then
      echo "$file: not in the house style (tools/format.sh $(dirname "$file"))" >&2
      status=1
    fi
  done
  exit $status
fi
clang-format -i "${files[@]}"
