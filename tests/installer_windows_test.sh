#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine and X: its licence page and icons, a
# silent install with its Apps entry and "Open with" registration read back from the registry,
# the installed brivane.exe started as Explorer starts it for a picture, and a silent uninstall
# that leaves only the user's settings and what other programs own.
# Usage: installer_windows_test.sh SETUP_EXE CLOSE_WINDOW_EXE BUILD_DIR VERSION [SHOTS_DIR]
# (WINEPREFIX names a prefix the program is not installed in; starts its own X server when
# DISPLAY is not set).
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
setup="$(realpath "$1")"
close_window="$(realpath "$2")"
build="$(realpath "$3")"
version="$4"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"

work="$(mktemp -d /tmp/brivane-installer-test.XXXXXX)"
shots="${5:-$work/shots}"
mkdir -p "$shots"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

profile="$WINEPREFIX/drive_c/users/$(id -un)"
installed="$profile/AppData/Local/Programs/Brivane"
settings="$profile/AppData/Local/BRIVANE/brivane.cfg"
# Shared by every FLTK program: never the uninstaller's to delete.
toolkit_prefs=("$profile/AppData/Roaming/fltk.org/fltk.prefs" "$WINEPREFIX/drive_c/ProgramData/fltk.org/fltk.prefs")
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brivane'
classes='HKCU\Software\Classes'
app_key="$classes\\Applications\\brivane.exe"
picture_types=(png jpg jpeg bmp tif tiff dng hdr)

# "TYPE|DATA" of one registry value as reg.exe reads it back, empty when the value or its key
# is absent; an empty NAME is the key's default value.
reg_value() { # key, name
  local query=(/v "$2")
  [[ -z "$2" ]] && query=(/ve)
  { "$wine" reg query "$1" "${query[@]}" 2> /dev/null || true; } | tr -d '\r' |
    name="${2:-(Default)}" awk '{ name = ENVIRON["name"] } index($0, "    " name "    ") == 1 {
      rest = substr($0, length(name) + 9); split(rest, part, "    ")
      data = substr(rest, length(part[1]) + 5)
      if (data != "(value not set)") print part[1] "|" data }'
}
key_exists() { "$wine" reg query "$1" > /dev/null 2>&1; }

# Each line KEY|NAME|TYPE|DATA; TYPE and DATA empty for a value that must be absent.
check_values() { # when
  local key name type data actual
  while IFS='|' read -r key name type data; do
    [[ -z "$key" ]] && continue
    actual="$(reg_value "$key" "$name")"
    [[ -n "$type" ]] || { [[ -z "$actual" ]] || fail "$1: $key [$name] is $actual, should be absent"; continue; }
    [[ "$actual" == "$type|$data" ]] || fail "$1: $key [$name] is '${actual:-absent}', not '$type|$data'"
  done
}

# Registry keys (both hives) and files of the prefix; Wine's own folder and the temporary
# folder (where the uninstaller runs a copy of itself) are not the installer's.
snapshot() { # file
  wineserver -w
  { sed -n 's/^\(\[.*\]\) [0-9]*$/\1/p' "$WINEPREFIX/user.reg" | sed 's/^/HKCU /'
    sed -n 's/^\(\[.*\]\) [0-9]*$/\1/p' "$WINEPREFIX/system.reg" | sed 's/^/HKLM /'
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path "./users/*/Temp" -prune -o -print)
  } | sort > "$1"
}

# The page shown once the screen stopped changing since SINCE (a screenshot), into OUT.
settled_screen() { # since, out
  for _ in $(seq 1 50); do
    sleep 0.3
    import -window root "$work/a.png"
    sleep 0.3
    import -window root "$work/b.png"
    if compare -metric AE "$work/a.png" "$work/b.png" null: 2> /dev/null &&
      ! compare -metric AE "$1" "$work/b.png" null: 2> /dev/null; then
      cp "$work/b.png" "$2"
      return 0
    fi
  done
  return 1
}
# The first window of that title, once there is one.
wait_for_title() { # title regex, tries of 0.1 s
  local window
  for _ in $(seq 1 "$2"); do
    window="$(xdotool search --name "$1" 2> /dev/null | head -1)"
    [[ -n "$window" ]] && { echo "$window"; return 0; }
    sleep 0.1
  done
  return 1
}

# What the installer is built from: the licence page shows the project's licence, then the
# libraries' notices, then their full texts; the installer and the uninstaller carry the icon.
script="$build/_CPack_Packages/win64/NSIS/project.nsi"
licence="$build/packaging/windows/LICENSE.txt"
icon="$source/resources/icons/brivane.ico"
grep -qxF "  !insertmacro MUI_PAGE_LICENSE \"$licence\"" "$script" || fail "the licence page does not show $licence"
grep -qxF "!define MUI_ICON \"$icon\"" "$script" || fail "the installer's icon is not $icon"
grep -qxF "!define MUI_UNICON \"$icon\"" "$script" || fail "the uninstaller's icon is not $icon"
# One section of the licence file: the text under a heading, blank lines around it dropped.
section() { # heading
  tr -d '\r' < "$licence" | awk -v heading="==== $1 ====" '
    $0 == heading { inside = 1; next }
    inside && /^==== .* ====$/ { exit }
    inside { if (NF || started) { started = 1; text = text $0 "\n" } }
    END { sub(/\n+$/, "\n", text); printf "%s", text }'
}
headings="$(tr -d '\r' < "$licence" | sed -n 's/^==== \(.*\) ====$/\1/p')"
[[ "$(head -2 <<< "$headings")" == $'Brivane\nLibraries in Brivane for Windows' ]] ||
  fail "the licence file does not start with Brivane's licence and the notices: $(head -2 <<< "$headings" | tr '\n' ';')"
diff <(section Brivane) "$source/LICENSE" > /dev/null || fail "the licence file's Brivane section is not LICENSE"
diff <(section "Libraries in Brivane for Windows") "$source/packaging/windows/NOTICES.txt" > /dev/null ||
  fail "the licence file's notices are not NOTICES.txt"
while read -r named; do
  grep -qxF "$named" <<< "$headings" || fail "the notices send the reader to \"$named\", a heading the licence file lacks"
done < <(grep -o '"[^"]*"' "$source/packaging/windows/NOTICES.txt" | tr -d '"')

# The icon images of a Windows program, one sha256 each, sorted; those of the .ico the same way.
exe_icons() { # exe
  rm -rf "$work/rsrc"
  7z x -y -tPE -o"$work/rsrc" "$1" '.rsrc/ICON/*' > /dev/null && sha256sum "$work/rsrc/.rsrc/ICON/"* | cut -d' ' -f1 | sort
}
ico_icons() { # ico: 6-byte header, then 16 bytes per image with its size and offset at 8 and 12
  local count index size offset
  count="$(od -An -tu2 -j4 -N2 "$1" | tr -d ' ')"
  for ((index = 0; index < count; index++)); do
    read -r size offset < <(od -An -tu4 -j $((6 + 16 * index + 8)) -N8 "$1")
    tail -c +$((offset + 1)) "$1" | head -c "$size" | sha256sum | cut -d' ' -f1
  done | sort
}
ico_images="$(ico_icons "$icon")"
[[ -n "$ico_images" && "$(exe_icons "$setup")" == "$ico_images" ]] || fail "the installer's icon is not $icon"

grep -qF 'MUI_UNCONFIRMPAGE_TEXT_TOP "Brivane will be removed from the folder below. \' "$script" &&
  grep -qF 'Your settings stay in $LOCALAPPDATA\BRIVANE\brivane.cfg' "$script" ||
  fail "the uninstaller's page does not say that the settings stay"

# The licence page, after the welcome page: a screenshot for the eye. The installer is then
# ended from outside (its question whether to quit shares the window's title).
import -window root "$work/empty.png"
"$wine" "$setup" > /dev/null 2>&1 &
if window="$(wait_for_title '^Brivane Setup ?$' 300)"; then
  settled_screen "$work/empty.png" "$work/welcome.png" || true
  xdotool key --window "$window" Return
  settled_screen "$work/welcome.png" "$shots/installer-licence.png" || fail "no page after the welcome page"
else
  fail "the installer showed no window"
fi
wineserver -k || true
wineserver -w

# Another program is this prefix's choice for PNG and has its ProgID offered for it, and the
# keys every Windows has are there.
"$wine" reg add "$classes\\.png" /ve /d Other.Viewer /f > /dev/null 2>&1
"$wine" reg add "$classes\\.png\\OpenWithProgids" /v Other.Viewer /t REG_NONE /f > /dev/null 2>&1
"$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /f > /dev/null 2>&1
"$wine" reg add 'HKCU\Console' /f > /dev/null 2>&1
others="$classes\\.png||$(reg_value "$classes\\.png" "")
$classes\\.png\\OpenWithProgids|Other.Viewer|$(reg_value "$classes\\.png\\OpenWithProgids" Other.Viewer)"
for prefs in "${toolkit_prefs[@]}"; do
  [[ -f "$prefs" ]] && continue
  mkdir -p "$(dirname "$prefs")"
  printf '; another FLTK program'"'"'s preferences\r\n' > "$prefs"
done
snapshot "$work/before"

"$wine" "$setup" /S && wineserver -w
menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brivane/Brivane.lnk"
[[ -f "$installed/brivane.exe" && -f "$installed/Uninstall.exe" && -f "$menu" ]] ||
  fail "the programs, the uninstaller or the Start-menu entry are missing"
echo "installer: $("$wine" "$installed/brivane-cli.exe" --version | tr -d '\r') in %LOCALAPPDATA%\\Programs\\Brivane, Start menu entry Brivane"
[[ "$(exe_icons "$installed/Uninstall.exe")" == "$ico_images" ]] || fail "the uninstaller's icon is not $icon"
folder="$(winepath -w "$installed" 2> /dev/null)"
expected="$uninstall_key|NoModify|REG_DWORD|0x1
$uninstall_key|NoRepair|REG_DWORD|0x1
$uninstall_key|DisplayIcon|REG_SZ|$folder\\brivane.exe
$uninstall_key|UninstallString|REG_SZ|\"$folder\\Uninstall.exe\"
$app_key\\shell\\open\\command||REG_SZ|\"$folder\\brivane.exe\" \"%1\"
$app_key|FriendlyAppName|REG_SZ|Brivane
$others"
for type in "${picture_types[@]}"; do
  expected+="
$app_key\\SupportedTypes|.$type|REG_SZ|
$classes\\.$type\\OpenWithProgids|Applications\\brivane.exe|REG_NONE|"
  # Never the default program of a type.
  [[ "$type" != png ]] && expected+="
$classes\\.$type|||"
done
check_values installed <<< "$expected"
# Apps shows the installed size in KB.
size="$(reg_value "$uninstall_key" EstimatedSize)"
bytes="$(find "$installed" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
if [[ "$size" =~ ^REG_DWORD\|0x([0-9a-f]+)$ ]]; then
  kb=$((16#${BASH_REMATCH[1]}))
  ((kb * 1024 <= bytes + 1024 && bytes <= kb * 1024 + 1024)) || fail "EstimatedSize $kb KB for $bytes bytes installed"
else
  fail "EstimatedSize is '$size', not a DWORD"
fi
((failures)) || echo "installer: Apps entry (NoModify, NoRepair, EstimatedSize ${kb:-?} KB) and Open with for ${picture_types[*]}"

# Explorer's "Open with Brivane": the registered command for a picture in a folder with a space.
command="$(reg_value "$app_key\\shell\\open\\command" "")"
program="$(sed -n 's/^REG_SZ|"\([^"]*\)" "%1"$/\1/p' <<< "$command")"
mkdir -p "$work/My Pictures"
cp "$source/tests/data/app/b.png" "$work/My Pictures/b.png"
if [[ -n "$program" ]]; then
  "$wine" start "$program" "$(winepath -w "$work/My Pictures/b.png" 2> /dev/null)"
  if wait_for_title "^b : Brivane v\\.$version\$" 300 > /dev/null; then
    "$wine" "$close_window" "b : Brivane v.$version" || fail "the window did not take the close request"
    wineserver -w
    ((failures)) || echo "installer: the Open with command opened b.png in the window \"b : Brivane v.$version\""
  else
    fail "the Open with command showed no window for b.png"
  fi
else
  fail "the Open with command is '$command'"
fi
[[ -f "$settings" ]] || fail "the window left no settings in $settings"
cp "$settings" "$work/settings" 2> /dev/null || true

# The uninstaller's first page says the settings stay: a screenshot for the eye, then ended.
"$wine" "$installed/Uninstall.exe" > /dev/null 2>&1 &
if wait_for_title '^Brivane Uninstall ?$' 300 > /dev/null; then
  settled_screen /dev/null "$shots/uninstaller.png" || fail "the uninstaller's page did not settle"
else
  fail "the uninstaller showed no window"
fi
wineserver -k || true
wineserver -w
[[ -f "$installed/brivane.exe" ]] || fail "the uninstaller removed brivane.exe before it was asked to"

# The toolkit may have rewritten its preferences when the window closed: they are taken as
# they are now.
cat "${toolkit_prefs[@]}" > "$work/toolkit-prefs"
"$wine" "$installed/Uninstall.exe" /S && wineserver -w
# The uninstaller finishes from a copy of itself, after the first one returned.
for _ in $(seq 1 10); do
  [[ -e "$installed" || -e "$menu" ]] || break
  sleep 1
done
wineserver -w
[[ ! -e "$menu" ]] || fail "uninstalled: the Start-menu entry is left"
for key in "$uninstall_key" "$app_key" 'HKCU\Software\Brivane'; do
  ! key_exists "$key" || fail "uninstalled: $key is left"
done
for type in "${picture_types[@]}"; do
  [[ "$type" == png ]] && continue
  ! key_exists "$classes\\.$type" || fail "uninstalled: $classes\\.$type is left"
done
check_values uninstalled <<< "$others
$classes\\.png\\OpenWithProgids|Applications\\brivane.exe||"
cmp -s "$settings" "$work/settings" || fail "uninstalled: the settings $settings went or changed"
cat "${toolkit_prefs[@]}" 2> /dev/null | cmp -s - "$work/toolkit-prefs" || fail "uninstalled: the toolkit's shared preferences went or changed"
# Nothing else of the installer's is left, nor anything of others gone; the settings stay.
snapshot "$work/after"
leftovers="$(diff "$work/before" "$work/after" | grep '^[<>]' | grep -v '^> \./users/[^/]*/AppData/Local/BRIVANE' || true)"
[[ -z "$leftovers" ]] || fail "uninstalled: registry keys or files differ from before the install:
$leftovers"

((failures == 0)) || { echo "$failures failures" >&2; exit 1; }
echo "installer: uninstalled; the settings and the toolkit's preferences stay"
echo "installer: its pages in $shots"
