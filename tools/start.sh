#!/usr/bin/env bash
# Installs what building and running need, builds the window and the command-line tool, and
# starts the window with the arguments given (tools/start.sh photo.jpg opens the photo).
# tools/start.sh --dry-run prints the packages it would install and stops.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${1:-}" == "--dry-run" ]]; then
  exec "$root/tools/setup.sh" --dry-run
fi
# The same folder and options as tools/test.sh, so its first run builds only the tests on top.
BRIVANE_TARGETS="brivane brivane-cli" "$root/tools/setup.sh" "$root/build/release" \
  -DCMAKE_BUILD_TYPE=Release -DBRIVANE_WERROR=ON
exec "$root/build/release/app/brivane" "$@"
