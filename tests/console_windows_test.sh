#!/usr/bin/env bash
# brivane-cli.exe's text in a real Wine console (wineconsole, a window under X): Korean and
# German file names in the report lines, an error and the help, read back from the
# characters the console holds by console_screen.exe, and the same runs into a pipe and a
# file, which must get the UTF-8 bytes; and the windowed brivane.exe's answers to --version
# and --help on the console it is started from. Leaves a screenshot of the console in SHOTS_DIR.
# Usage: console_windows_test.sh BRIVANE_CLI_EXE CONSOLE_SCREEN_EXE SHOTS_DIR BRIVANE_EXE
# (WINEPREFIX names the prefix; starts its own X server when DISPLAY is not set).
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
cli="$(realpath "$1")"
console_screen="$(realpath "$2")"
window="$(realpath "$4")"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"
# Wine makes the UTF-16 command line from the Unix one by the locale's character set.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

work="$(mktemp -d /tmp/brivane-console.XXXXXX)"
shots="$3"
mkdir -p "$shots"
rm -f "$shots"/*.png
trap 'rm -rf "$work"' EXIT
source "$source/e2e_common.sh"

cd "$work"
cp "$source/data/app/b.png" 사진.png
cp "$source/data/app/b.png" Größe.png
mkdir 결과 piped
# One job at a time, so that the lines come in the order of the INPUTs.
arguments=(-j 1 사진.png Größe.png 없음.png)

# The times taken differ from run to run.
timeless() { sed -E 's/[0-9]+\.[0-9]{2} s ->/T s ->/'; }

# Runs the tool (or the program named by PROGRAM) in a console of its own and gives what the
# console shows; the console stays a moment for the screenshot, when one is named.
on_console() {
  local shot="$1" capture="$work/screen-$RANDOM.txt" hold=0 console status=0
  shift
  [[ -n "$shot" ]] && hold=3000
  wineconsole "$console_screen" "$capture" "$hold" "${PROGRAM:-$cli}" "$@" > /dev/null 2>&1 &
  console=$!
  if [[ -n "$shot" ]] && until_true 60 test -f "$capture"; then
    sleep 0.5
    import -window root "$shots/$shot.png"
  fi
  wait "$console" || status=$?
  echo "$status" > "$work/status"
  [[ -f "$capture" ]] && timeless < "$capture"
}

reports="사진.png: 60x40, log mapping, T s -> 결과\\사진_hdr.png
Größe.png: 60x40, log mapping, T s -> 결과\\Größe_hdr.png"
error="brivane-cli: 없음.png: not found"

shown="$(on_console console "${arguments[@]}" -o 결과)"
# Every row, the progress line's included: it is gone and left nothing behind.
if [[ "$shown" == "$reports"$'\n'"$error" && "$(< "$work/status")" == 2 ]]; then
  pass "the console shows the Korean and German names in the report lines and the error"
else
  fail "the console shows (status $(< "$work/status")):"$'\n'"$shown"
fi
[[ -f "$shots/console.png" ]] && pass "screenshot: $shots/console.png" ||
  fail "no screenshot of the console"

# Into a pipe and a file: the UTF-8 bytes, standard error in the C runtime's text mode.
status=0
"$wine" "$cli" "${arguments[@]}" -o piped 2> "$work/err.txt" | timeless > "$work/out.txt" ||
  status=$?
printf '%s\n' "${reports//결과/piped}" > "$work/expected-out.txt"
printf '%s\r\n' "$error" > "$work/expected-err.txt"
if cmp -s "$work/out.txt" "$work/expected-out.txt" && cmp -s "$work/err.txt" "$work/expected-err.txt"; then
  pass "a pipe and a file get the UTF-8 bytes of the same lines"
else
  fail "piped: $(od -c "$work/out.txt" | head -20) error file: $(od -c "$work/err.txt" | head -5)"
fi

# The help, long and with no name of ours, row by row as a pipe gets it.
help="$(on_console "" --help)"
piped_help="$("$wine" "$cli" --help | tr -d '\r')"
if [[ "$help" == "$piped_help" && "$help" == "Usage: brivane-cli "* ]]; then
  pass "the console shows the help as a pipe gets it ($(wc -l <<<"$help") lines)"
else
  fail "the console's help differs from the piped one: $(diff <(echo "$help") <(echo "$piped_help") | head -10)"
fi

# The windowed program answers on the console it is started from (on Windows it has no
# streams of its own there; Wine hands it the console's, so this shows the answer, not the fix).
version="$(PROGRAM="$window" on_console "" --version)"
if [[ "$version" == "brivane (Brivane) "* && "$(< "$work/status")" == 0 ]]; then
  pass "brivane.exe --version answers on the console it is started from: $version"
else
  fail "brivane.exe --version on a console shows (status $(< "$work/status")): $version"
fi
window_help="$(PROGRAM="$window" on_console "" --help)"
[[ "$window_help" == "Usage: brivane [PATH]"* ]] &&
  pass "brivane.exe --help answers on the console ($(wc -l <<<"$window_help") lines)" ||
  fail "brivane.exe --help on a console shows: $window_help"

echo "console: $passed passed, $failed failed"
((failed == 0))
