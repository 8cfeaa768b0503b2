#!/usr/bin/env bash
# What Windows reads from the two program files before running them: the window program is
# a GUI-subsystem program (no console window beside it) and the tool a console one; each
# carries a manifest and version information, read back from the file's bytes (objdump,
# wrestool) and as Windows itself parses them (program_info under Wine): the project's
# version, the licence's copyright line, long paths, UTF-8 as the ANSI code page,
# per-monitor DPI awareness and the version 6 common controls.
# Usage: program_files_test.sh BRIVANE_EXE BRIVANE_CLI_EXE PROGRAM_INFO_EXE VERSION LICENSE
# (WINEPREFIX names the Wine prefix to read in).
set -euo pipefail
brivane="$1"
cli="$2"
program_info="$3"
version="$4"
licence="$5"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"

failures=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Each extended regular expression after the first two arguments must match a line of the
# text $2, which $1 names.
check_lines() {
  local what="$1" text="$2" pattern
  shift 2
  for pattern in "$@"; do
    if grep -Eq -- "$pattern" <<<"$text"; then
      pass "$what holds $pattern"
    else
      fail "$what lacks $pattern"
    fi
  done
}
# A text as an extended regular expression that matches only itself.
literal() { sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$1"; }

# The fixed version is four numbers, the project's padded with zeros.
IFS=. read -r -a numbers <<<"$version"
while ((${#numbers[@]} < 4)); do numbers+=(0); done
fixed="$(IFS=.; echo "${numbers[*]}")"
copyright="$(grep -m 1 '^Copyright ' "$licence")"

# file, subsystem, file description
programs=(
  "$brivane|Windows GUI|Brivane"
  "$cli|Windows CUI|Brivane command-line tool"
)
for row in "${programs[@]}"; do
  IFS='|' read -r exe subsystem description <<<"$row"
  name="$(basename "$exe")"

  shown="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p')"
  if [[ "$shown" == "($subsystem)" ]]; then
    pass "$name: subsystem $shown"
  else
    fail "$name: subsystem '$shown', not ($subsystem)"
  fi

  # The resources as the file holds them: version information (type 16) and the manifest
  # the loader takes (type 24, name 1).
  listed="$(wrestool -l "$exe" 2>&1 || true)"
  for type in 16 24; do
    if grep -q -- "--type=$type --name=1 " <<<"$listed"; then
      pass "$name: resource type $type, name 1"
    else
      fail "$name: no resource of type $type and name 1 (types held: $(grep -o -- '--type=[0-9]*' <<<"$listed" | sort -u | tr '\n' ' '))"
    fi
  done
  manifest="$(wrestool -x --raw --type=24 --name=1 "$exe" 2>/dev/null | tr -d '\r' || true)"
  check_lines "$name: the manifest" "$manifest" \
    "name=\"$(literal "Brivane.${name%.exe}")\" version=\"$(literal "$fixed")\"" \
    '<longPathAware [^>]*>true</longPathAware>' \
    '<activeCodePage [^>]*>UTF-8</activeCodePage>' \
    '<dpiAware [^>]*>true/pm</dpiAware>' \
    '<dpiAwareness [^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' \
    'name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"'

  # What Windows makes of them: Explorer's strings and numbers, and the manifest's settings
  # and the assemblies it binds, as the loader would.
  read_back="$("$wine" "$program_info" "$(winepath -w "$exe" 2>/dev/null)" | tr -d '\r' || true)"
  before=$failures
  check_lines "$name: what Windows reads" "$read_back" \
    "^FixedFileVersion=$(literal "$fixed")\$" \
    "^FixedProductVersion=$(literal "$fixed")\$" \
    "^FileVersion=$(literal "$version")\$" \
    "^ProductVersion=$(literal "$version")\$" \
    '^ProductName=Brivane$' \
    '^CompanyName=Brivane$' \
    "^FileDescription=$(literal "$description")\$" \
    "^InternalName=$(literal "${name%.exe}")\$" \
    "^OriginalFilename=$(literal "$name")\$" \
    "^LegalCopyright=$(literal "$copyright")\$" \
    '^manifest\.longPathAware=true$' \
    '^manifest\.activeCodePage=UTF-8$' \
    '^manifest\.dpiAware=true/pm$' \
    '^manifest\.dpiAwareness=PerMonitorV2, PerMonitor$' \
    '^manifest\.assembly=Microsoft\.Windows\.Common-Controls,.*version="6\.'
  ((failures == before)) || printf '%s reads as:\n%s\n' "$name" "$read_back"
done

if ((failures)); then
  echo "program files: $failures checks failed"
  exit 1
fi
echo "program files: all checks passed"
