#!/usr/bin/env bash
# The real brivane.exe end to end under Wine and X, driven as a person would with xdotool:
# a photo picked in the Win32 open dialog, each operator applied, the result saved through
# the Win32 save dialog as JPEG by its type list alone and as PNG while the title counts,
# copied to the clipboard (read back by an X client as image/bmp), the window closed, the
# settings found in the prefix's LOCALAPPDATA and no toolkit preferences beside them.
# Usage: e2e_windows_test.sh BRIVANE_EXE BRIVANE_CLI_EXE CLOSE_WINDOW_EXE [SHOTS_DIR]
# (WINEPREFIX names the prefix; starts its own X server when DISPLAY is not set).
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
brivane="$(realpath "$1")"
cli="$(realpath "$2")"
close_window="$(realpath "$3")"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"

work="$(mktemp -d /tmp/brivane-e2e-windows.XXXXXX)"
shots="${4:-$work/shots}"
mkdir -p "$shots" "$work/photos"
rm -f "$shots"/*.png
app=""
cleanup() {
  if [[ -n "$app" ]]; then kill "$app" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$source/e2e_common.sh"
still_check=dialog_still
windows_path() { winepath -w "$1" 2>/dev/null; }
# The Win32 dialogs blink their caret: the screen counts as still when fewer pixels changed
# than a caret has.
dialog_still() {
  import -window root -crop "$frame" "$work/screen1.png"
  sleep 0.3
  import -window root -crop "$frame" "$work/screen2.png"
  local changed
  changed="$(compare -metric AE "$work/screen1.png" "$work/screen2.png" null: 2>&1 || true)"
  ((${changed%%.*} < 60))
}

# Large enough that writing it (on one thread, below) takes several steps of the title's count.
photo="$work/photos/aitzgorri.jpg"
convert "$source/data/widgets/aitzgorri.jpg" -resize 3000x1995! -quality 92 "$photo"
version="$("$wine" "$cli" --version | tr -d '\r' | awk '{print $NF}')"
# The settings of earlier runs in this prefix would change what the window shows first.
settings_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/BRIVANE"
rm -rf "$settings_dir"
# The toolkit's preferences, shared by every FLTK program, for the user and the machine: the
# program must leave them alone, so none may be there when it has ended.
toolkit_preferences=("$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/fltk.org"
  "$WINEPREFIX/drive_c/ProgramData/fltk.org")
rm -rf "${toolkit_preferences[@]}"

cd "$work"
# On one thread the writing of the photo takes a second or two, long enough for the title's
# count to be seen from outside; on all cores it may be over between two looks.
OMP_NUM_THREADS=1 "$wine" "$brivane" > "$work/brivane.log" 2>&1 &
app=$!
wait_for_window

# Open: the photo's Windows path typed into the Win32 dialog.
enter_path() { xdo type --delay 10 "$(windows_path "$photo")"; }
open_photo Win32

apply_every_operator

# The JPEG entry of the dialog's type list, the proposed name left as it is: the Win32
# dialog still names aitzgorri_hdr.png, the window saves aitzgorri_hdr.jpg as JPEG. First,
# while no aitzgorri_hdr.png is there for the dialog to ask about.
saved="$work/photos/aitzgorri_hdr.png"
jpeg="$work/photos/aitzgorri_hdr.jpg"
# From the name's field to the type list, opened, one entry down and taken.
choose_jpeg_entry() {
  xdo key Tab
  sleep 0.3
  xdo key alt+Down
  sleep 0.3
  xdo key Down Return
}
answer_save_dialog 07-save-dialog-jpeg-entry choose_jpeg_entry
written_jpeg() { [[ -s "$jpeg" ]] && title_is "aitzgorri : Brivane v.$version"; }
if until_true 60 written_jpeg; then
  described="$(file -b "$jpeg")"
  magic="$(head -c 3 "$jpeg" | od -An -tx1 | tr -d ' \n')"
  if [[ "$magic" == ffd8ff && "$described" == "JPEG image data"* && ! -e "$saved" ]]; then
    pass "the dialog's JPEG entry wrote aitzgorri_hdr.jpg, a JPEG ($described)"
  else
    fail "aitzgorri_hdr.jpg starts with $magic ($described); photos: $(ls "$work/photos" | tr '\n' ' ')"
  fi
else
  fail "no aitzgorri_hdr.jpg after choosing the JPEG entry; photos: $(ls "$work/photos" | tr '\n' ' ')"
fi
sleep 0.5

# Save: the title counts while the rows are written, which only a main thread left free
# can show.
save_through_dialog
titles="$work/titles.txt"
: > "$titles"
written() {
  local title
  title="$(xdo getwindowname "$window")"
  [[ "$title" == Saving* && "$title" != "$(tail -n 1 "$titles")" ]] && echo "$title" >> "$titles"
  [[ "$title" == Saving* ]] && [[ ! -f "$work/07b.png" ]] && shot 07b-saving && touch "$work/07b.png"
  [[ -s "$saved" && "$title" == "aitzgorri : Brivane v.$version" ]]
}
if until_true 60 written; then
  pass "the save dialog wrote $(basename "$saved")"
else
  fail "no $(basename "$saved") after the save dialog; the title reads '$(xdo getwindowname "$window")'"
fi
counted="$(grep -c 'Saving in progress' "$titles" || true)"
if ((counted >= 2)); then
  pass "the title counted while writing: $(head -n 1 "$titles") … $(tail -n 1 "$titles")"
else
  fail "the title showed $counted progress texts while writing"
fi
sleep 0.5
# The window's eCLAHE at its defaults is the command-line tool's, both built for Windows.
(cd "$work/photos" && "$wine" "$cli" -q -m eclahe aitzgorri.jpg -o expected.png)
if compare -metric AE "$saved" "$work/photos/expected.png" null: 2>/dev/null; then
  pass "the saved picture equals brivane-cli.exe -m eclahe of the photo"
else
  fail "the saved picture differs from brivane-cli.exe -m eclahe of the photo"
fi

# A save that cannot be written says why in the toolkit's alert, which bears the program's
# name: here over the saved file made read-only, which Windows does not let be replaced.
chmod a-w "$saved"
kept="$(md5sum < "$saved")"
save_through_dialog
alert_open() { dialog_open Brivane; }
# Wine's question whether to replace the file: a small box, Yes its default button.
question=""
replace_asked() {
  local id
  for id in $(xdo search --onlyvisible --name ''); do
    [[ "$id" == "$window" ]] && continue
    eval "$(xdo getwindowgeometry --shell "$id")"
    if ((WIDTH > 100 && WIDTH < 400 && HEIGHT < 160)); then
      question="$id"
      return 0
    fi
  done
  return 1
}
alert_or_question() { alert_open || replace_asked; }
until_true 10 alert_or_question || true
shot 07c-replace-question
if [[ -n "$question" ]] && ! alert_open; then
  xdo mousemove --sync --window "$question" 20 20
  xdo key Return
fi
if until_true 20 alert_open; then
  shot 07d-not-saved
  pass "a read-only file was not replaced: the alert told it"
else
  fail "no alert after saving over a read-only file; the title reads '$(xdo getwindowname "$window")'"
fi
if [[ "$(md5sum < "$saved")" == "$kept" ]]; then
  pass "the read-only file stayed as it was"
else
  fail "the read-only file changed"
fi
xdo mousemove --window "$dialog" 50 50
xdo key Return
alert_closed() { ! alert_open; }
if until_true 10 alert_closed && title_is "aitzgorri : Brivane v.$version"; then
  pass "the alert closed and the title is the window's own"
else
  fail "the alert stayed, or the title reads '$(xdo getwindowname "$window")'"
fi
chmod u+w "$saved"

# Copy: the confirmation shows and an X client reads the picture from Wine's clipboard.
# Wine does not time the box out, so the test closes it as the user would.
copy_and_read_back
# Scaled to 2048 wide by the window's own filter, so compared with ImageMagick's scaling
# of the saved picture by how far apart they are, upright and not mirrored.
convert "$saved" -resize 2048x1361! "$work/scaled.png"
distance="$(compare -metric RMSE "$work/clip.bmp" "$work/scaled.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)"
if [[ "$size" == 2048x1361 ]] && awk -v d="$distance" 'BEGIN { exit !(d < 0.02) }'; then
  pass "xclip read back the result scaled to 2048 x 1361, upright (RMSE $distance)"
else
  fail "xclip read back a $size picture, RMSE '$distance' from the scaled result"
fi
"$wine" "$close_window" Notify || true
if until_true 10 notify_gone; then
  pass "the confirmation closed"
else
  fail "the confirmation stayed open"
fi

# The close box's request ends the window; it writes the settings at shutdown.
xdo mousemove --window "$window" 400 300
closed() { [[ -z "$(named "^aitzgorri : Brivane v\\.")" ]]; }
"$wine" "$close_window" "aitzgorri : Brivane v.$version" || fail "no window to close"
settings="$settings_dir/brivane.cfg"
stored() { [[ -s "$settings" ]] && closed; }
if until_true 20 stored; then
  pass "the close request closed the window and the settings were written"
else
  fail "the window is still open or no settings were written; its output ends:"
  tail -n 40 "$work/brivane.log"
fi
# Under Wine a program that ran OpenMP teams of different sizes may hang in its exit;
# that is Wine's, and the test does not wait for it.
if until_true 10 bash -c "! kill -0 $app 2>/dev/null"; then
  echo "note: the program ended by itself"
else
  echo "note: the program hung in Wine's exit after closing; ended by the test"
fi
app=""
photos_folder="$(windows_path "$work/photos")"
values="$(tr -d '\r' < "$settings" 2>/dev/null || true)"
if grep -qx 'lastmode=2' <<<"$values" && grep -qxF "lastpath=$photos_folder" <<<"$values"; then
  pass "the settings in LOCALAPPDATA\\BRIVANE\\brivane.cfg keep eCLAHE and the photo's folder"
else
  fail "the settings were not kept: $(tr '\n' ' ' <<<"$values")"
fi

left=()
for folder in "${toolkit_preferences[@]}"; do
  [[ -e "$folder" ]] && left+=("$folder")
done
if ((${#left[@]} == 0)); then
  pass "no fltk.org preferences in the prefix's AppData\\Roaming or ProgramData"
else
  fail "the toolkit wrote its preferences: ${left[*]#"$WINEPREFIX/"}"
fi

echo "screenshots: $shots"
echo "e2e: $passed passed, $failed failed"
((failed == 0))
