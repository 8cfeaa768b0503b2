#!/usr/bin/env bash
# tools/start.sh installs what building and running need and nothing the tests alone use:
# its dry run names every package of tools/packages.txt and none of tools/test-packages.txt.
set -euo pipefail
root="$1"
listed() { grep -v '^#' "$1" | grep -v '^$'; }
line="$("$root/tools/start.sh" --dry-run | sed -n 's/^Packages: //p')"
read -r -a offered <<< "$line"
fail=0
for pkg in $(listed "$root/tools/test-packages.txt"); do
  for got in "${offered[@]}"; do
    [[ "$got" == "$pkg" ]] && { echo "start.sh would install the test-only package $pkg"; fail=1; }
  done
done
[[ "${offered[*]}" == "$(listed "$root/tools/packages.txt" | tr '\n' ' ' | sed 's/ $//')" ]] ||
  { echo "start.sh offers: ${offered[*]}"; fail=1; }
exit "$fail"
