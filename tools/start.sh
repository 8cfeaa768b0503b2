#!/usr/bin/env bash
# Sets everything up, builds and starts the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$root/build"
"$root/tools/setup.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
exec "$root/build/release/app/brivane"
