#!/usr/bin/env bash
# The window program started as Explorer, the Start menu and the installer start it (through
# the shell: `wine start`, which gives a console program a console window named after its
# path): its window opens with no console window beside it, closes on request and saves its
# settings on the way out. The console tool started the same way shows that such a console
# window would be seen. And what the program prints (that its settings file could not be
# made, its help and its version) still reaches a standard output that its starter redirected.
# Usage: start_windows_test.sh FOLDER VERSION CLOSE_WINDOW_EXE, with brivane.exe and
# brivane-cli.exe in FOLDER (WINEPREFIX names the prefix; a display is needed).
set -euo pipefail
folder="$(realpath "$1")"
version="$2"
close_window="$3"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"
: "${DISPLAY:?a display is needed}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
until_true() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
title="Brivane v.$version"
window_shown() { xdotool search --onlyvisible --name "^Brivane v\\.${version//./\\.}\$" > /dev/null 2>&1; }
window_gone() { ! window_shown; }
# A console window is named after the program's Windows path.
console_of() { xdotool search --onlyvisible --name "[\\\\/]${1//./\\.}\$" 2> /dev/null | head -n 1; }
console_shown() { [[ -n "$(console_of "$1")" ]]; }
settings="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/BRIVANE"

# Started through the shell; /wait returns once the program has ended.
rm -rf "$settings"
"$wine" start /wait /unix "$folder/brivane.exe" > /dev/null 2>&1 &
started=$!
if until_true 30 window_shown; then
  pass "started through the shell, brivane.exe opened its window \"$title\""
  # Under Wine the console comes before the window or just after it.
  if until_true 3 console_shown brivane.exe; then
    fail "a console window \"$(xdotool getwindowname "$(console_of brivane.exe)")\" opened beside the window"
  else
    pass "no console window beside it"
  fi
  "$wine" "$close_window" "$title" || fail "close_window found no window \"$title\""
  if until_true 20 window_gone && timeout 20 tail --pid="$started" -f /dev/null; then
    pass "closed on request, and the program ended"
  else
    fail "the window or the program stayed after the close request"
  fi
  # The seed file has no parameter sections; the save at the end adds them.
  if grep -q '^\[p0_p\]' "$settings/brivane.cfg" 2> /dev/null; then
    pass "the settings were saved as it closed"
  else
    fail "no saved settings in $settings/brivane.cfg"
  fi
else
  fail "started through the shell, brivane.exe showed no window \"$title\" within 30 s"
fi
kill "$started" 2> /dev/null || true

# A file where the settings folder belongs: the one message there is, on redirected output.
rm -rf "$settings"
touch "$settings"
"$wine" "$folder/brivane.exe" > "$work/printed.txt" 2>&1 &
direct=$!
if until_true 30 window_shown; then
  "$wine" "$close_window" "$title" || true
  timeout 20 tail --pid="$direct" -f /dev/null || true
fi
kill "$direct" 2> /dev/null || true
rm -f "$settings"
if grep -q '^Failed to create INI !' "$work/printed.txt"; then
  pass "with no settings folder possible, its redirected output says: $(head -n 1 "$work/printed.txt" | tr -d '\r')"
else
  fail "with no settings folder possible, its redirected output held: $(head -c 200 "$work/printed.txt")"
fi

# The help and the version reach a redirected output, and the program ends without a window;
# an option it does not know is named on its error output, with exit status 64.
for option in --help --version --bogus; do
  status=0
  timeout 60 "$wine" "$folder/brivane.exe" "$option" > "$work/answer.txt" 2> "$work/answer_error.txt" || status=$?
  case "$option" in
    --help) expected="Usage: brivane [PATH]" code=0 stream="$work/answer.txt" ;;
    --version) expected="brivane (Brivane) $version" code=0 stream="$work/answer.txt" ;;
    *) expected="brivane: unknown option '$option'" code=64 stream="$work/answer_error.txt" ;;
  esac
  if ((status == code)) && tr -d '\r' < "$stream" | grep -qF -e "$expected" && ! window_shown; then
    pass "brivane.exe $option: exit status $code, \"$(head -n 1 "$stream" | tr -d '\r')\""
  else
    fail "brivane.exe $option: exit status $status, output \"$(head -c 200 "$work/answer.txt")\", errors \"$(head -c 200 "$work/answer_error.txt")\""
  fi
done

# The console tool, reading a picture from its console, keeps that console open.
"$wine" start /unix "$folder/brivane-cli.exe" - -o "$work/from_console.png" > /dev/null 2>&1 &
if until_true 20 console_shown brivane-cli.exe; then
  pass "brivane-cli.exe started through the shell has its console \"$(xdotool getwindowname "$(console_of brivane-cli.exe)")\""
else
  fail "brivane-cli.exe started through the shell showed no console window: the search for one is blind"
fi
wineserver -k 2> /dev/null || true

if ((failures)); then
  echo "start: $failures checks failed"
  exit 1
fi
echo "start: all checks passed"
