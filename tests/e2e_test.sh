#!/usr/bin/env bash
# The real program end to end under X, driven as a person would with xdotool: a photo
# picked in the open dialog, each operator applied, the result saved through the save
# dialog and copied to the clipboard (read back with xclip), the window's keys pressed in a
# row, the window closed as a window manager would, a screenshot of every step.
# Usage: e2e_test.sh BRIVANE BRIVANE_CLI [SHOTS_DIR]   (starts its own X server when
# DISPLAY is not set; the screenshots stay in SHOTS_DIR, by default a temporary folder).
# The dialogs are GTK's when its library is there, else FLTK's own; BRIVANE_E2E_CHOOSER=fltk
# asks for FLTK's own.
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
brivane="$(realpath "$1")"
cli="$(realpath "$2")"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work="$(mktemp -d /tmp/brivane-e2e.XXXXXX)"
shots="${3:-$work/shots}"
mkdir -p "$shots" "$work/home" "$work/settings" "$work/photos"
rm -f "$shots"/*.png
app=""
cleanup() {
  if [[ -n "$app" ]]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$source/e2e_common.sh"

photo="$work/photos/aitzgorri.jpg"
cp "$source/data/widgets/aitzgorri.jpg" "$photo"
version="$("$cli" --version | awk '{print $NF}')"

# A private home and settings folder, so nothing of the user's is read or written.
export HOME="$work/home" LOCALAPPDATA="$work/settings"
unset USERPROFILE
chooser=gtk
if [[ "${BRIVANE_E2E_CHOOSER:-}" == fltk ]] || ! ldconfig -p | grep -q 'libgtk-x11-2\.0\.so\.0'; then
  chooser=fltk
  # The toolkit's own option, read from the user's preferences file.
  mkdir -p "$HOME/.fltk/fltk.org"
  printf '; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n[.]\n\n[./options]\nFNFCUsesGTK:0\n' \
    > "$HOME/.fltk/fltk.org/fltk.prefs"
fi
# What the toolkit's preferences (shared by every FLTK program) hold before the program runs.
toolkit_preferences() {
  [[ -d "$HOME/.fltk" ]] || return 0
  (cd "$HOME" && find .fltk -type f -exec md5sum {} + | sort)
}
preferences_before="$(toolkit_preferences)"
# GTK's chooser leaves a few GLib allocations to the end of the process: a sanitizer
# build's leak check gets them added to the suppressions it was given.
if [[ "$chooser" == gtk && -n "${LSAN_OPTIONS:-}" ]]; then
  IFS=: read -ra options <<<"$LSAN_OPTIONS"
  kept=()
  for option in "${options[@]}"; do
    if [[ "$option" == suppressions=* ]]; then
      cat "${option#suppressions=}" >> "$work/lsan.supp"
    else
      kept+=("$option")
    fi
  done
  echo "leak:libglib-2.0.so" >> "$work/lsan.supp"
  kept+=("suppressions=$work/lsan.supp")
  LSAN_OPTIONS="$(IFS=:; echo "${kept[*]}")"
  export LSAN_OPTIONS
fi
cd "$work"
"$brivane" > "$work/brivane.log" 2>&1 &
app=$!
wait_for_window

# Open: the load button, then the path typed into the dialog.
if [[ "$chooser" == gtk ]]; then
  enter_path() { xdo key ctrl+l; sleep 0.3; xdo key ctrl+a; xdo type --delay 10 "$photo"; }
  enter_name() { xdo key ctrl+a; xdo type --delay 10 "$1"; }
else
  # FLTK's chooser completes names while typing: the text is pasted instead.
  enter_name() {
    printf %s "$1" | xclip -selection clipboard -i -loops 1 &
    sleep 0.3
    xdo key ctrl+a ctrl+v
  }
  enter_path() { enter_name "$photo"; }
fi
open_photo "$chooser"

apply_every_operator

# Undo goes back to Reinhard '05 and redo forward to the very eCLAHE picture, keys sent to
# the window wherever its keyboard is.
need until_true 20 holds_still
grab eclahe
xdo mousemove --window "$window" 400 300
xdo key ctrl+z
if settled_after eclahe; then
  pass "Ctrl+Z went back to the picture before"
else
  fail "Ctrl+Z changed nothing"
fi
shot 06-undone
grab undone
xdo key ctrl+shift+z
if settled_after undone && grab now && same now eclahe; then
  pass "Ctrl+Shift+Z came forward to the same eCLAHE picture"
else
  fail "Ctrl+Shift+Z did not give the eCLAHE picture back"
fi

# Save through the dialog.
saved="$work/photos/aitzgorri_hdr.png"
save_through_dialog
written_file() { [[ -s "$1" ]] && title_is "aitzgorri : Brivane v.$version"; }
written() { written_file "$saved"; }
if until_true 20 written; then
  pass "the save dialog wrote $(basename "$saved")"
else
  fail "no $(basename "$saved") after the save dialog"
fi
# The buttons come back just after the title does.
sleep 0.5
# The window's eCLAHE at its defaults is the command-line tool's.
"$cli" -q -m eclahe "$photo" -o "$work/expected.png"
if compare -metric AE "$saved" "$work/expected.png" null: 2>/dev/null; then
  pass "the saved picture equals brivane-cli -m eclahe of the photo"
else
  fail "the saved picture differs from brivane-cli -m eclahe of the photo"
fi

# A name typed with ".jpg" saves a JPEG at the window's quality.
jpeg="$work/photos/typed.jpg"
save_through_dialog "$jpeg"
written_jpeg() { [[ -s "$jpeg" ]] && title_is "aitzgorri : Brivane v.$version"; }
if until_true 20 written_jpeg && [[ "$(identify -format '%m %wx%h %Q' "$jpeg" 2>/dev/null)" == "JPEG 400x266 92" ]]; then
  pass "the save dialog wrote typed.jpg, a 400 x 266 JPEG of quality 92"
else
  fail "no JPEG of quality 92 after typing typed.jpg: $(identify -format '%m %wx%h %Q' "$jpeg" 2>&1 || true)"
fi
sleep 0.5

# Choosing the JPEG entry of GTK's chooser turns the proposed name into aitzgorri_hdr.jpg.
if [[ "$chooser" == gtk ]]; then
  filtered="$work/photos/aitzgorri_hdr.jpg"
  # The type list sits at the dialog's bottom right; GTK sizes the dialog from the screen and
  # its contents, so the place is taken from the dialog's own size.
  choose_jpeg_entry() {
    local WIDTH HEIGHT
    eval "$(xdo getwindowgeometry --shell "$dialog" | grep -E '^(WIDTH|HEIGHT)=')"
    xdo mousemove --window "$dialog" $((WIDTH - 94)) $((HEIGHT - 105)) click 1
    sleep 0.5
    xdo key Down Return
  }
  answer_save_dialog 07-save-dialog-filter choose_jpeg_entry
  written_filtered() { [[ -s "$filtered" ]] && title_is "aitzgorri : Brivane v.$version"; }
  if until_true 20 written_filtered && [[ "$(identify -format '%m %Q' "$filtered" 2>/dev/null)" == "JPEG 92" ]]; then
    pass "the JPEG entry of the save dialog wrote aitzgorri_hdr.jpg as JPEG"
  else
    fail "no JPEG aitzgorri_hdr.jpg after choosing the JPEG entry: $(ls "$work/photos")"
  fi
  sleep 0.5
fi

# Copy: the confirmation shows, another program reads the picture, the box closes itself.
copied_at=$SECONDS
copy_and_read_back
if [[ "$size" == 400x266 ]] && compare -metric AE "$work/clip.bmp" "$saved" null: 2>/dev/null; then
  pass "xclip read back the result, 400 x 266, the saved picture's pixels"
else
  fail "xclip read back a $size picture that is not the result"
fi
if until_true 10 notify_gone && ((SECONDS - copied_at >= 2)); then
  pass "the confirmation closed by itself after $((SECONDS - copied_at)) s"
else
  fail "the confirmation did not close by itself in time"
fi

# The live preview on eCLAHE's fields: typing shows each value after a short pause, with no
# apply; a step is shown at once; a value out of its range is marked and changes nothing.
p1=(235 24) p3=(395 24)
type_into() {
  click "$1" "$2"
  xdo key ctrl+a
  xdo type --delay 30 "$3"
}
grab before
type_into "${p3[@]}" 4
if settled_after before; then pass "typing 4 into the clipping limit changed the picture without apply"; else fail "typing 4 showed nothing new"; fi
shot 08-live-typing
cp "$work/still2.png" "$work/live-4.png"
grab before
xdo type --delay 30 .5
if settled_after before; then pass "typing on to 4.5 changed it again"; else fail "4.5 showed nothing new"; fi
cp "$work/still2.png" "$work/live-45.png"
"$cli" -q -m eclahe --clip-limit 4.5 "$photo" -o "$work/expected-45.png"
click "${apply[@]}"
sleep 0.5
if until_true 20 holds_still && same_view still2 live-45; then pass "apply at 4.5 then changed nothing"; else fail "apply at 4.5 changed the live picture"; fi
saved45="$work/photos/live45.png"
save_through_dialog "$saved45"
if until_true 20 written_file "$saved45" && compare -metric AE "$saved45" "$work/expected-45.png" null: 2>/dev/null; then
  pass "the saved live result equals brivane-cli --clip-limit 4.5"
else
  fail "the saved live result differs from brivane-cli --clip-limit 4.5"
fi
sleep 0.5
click "${p3[@]}"
grab before
xdo key Up
if settled_after before; then pass "Up in the field stepped the value and the picture"; else fail "Up showed nothing new"; fi
grab before
xdo key Down
if settled_after before && same_view still2 live-45; then pass "Down stepped back to the 4.5 picture"; else fail "Down did not give the 4.5 picture back"; fi
grab before
xdo mousemove --window "$window" "${p1[@]}" click 4
if settled_after before; then pass "the wheel over the divider width stepped it and the picture"; else fail "the wheel showed nothing new"; fi
grab before
type_into "${p3[@]}" 0.5
sleep 1
grab now
field_colour="$(convert "$work/now.png" -crop 1x1+414+30 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)"
if same_view now before && [[ "$field_colour" == 122,28,28 ]]; then
  pass "0.5, out of the clipping limit's range, kept the picture and marked the field"
else
  fail "0.5 changed the picture or left the field unmarked (its colour $field_colour)"
fi
# The popup menu's last entry turns the live preview off: nothing changes until apply. The
# menu opens on the entry picked last; Down stops at the last one.
xdo mousemove --window "$window" 400 300 click 3
sleep 0.5
xdo key Down Down Down Down Down Return
sleep 0.5
grab before
type_into "${p3[@]}" 3
sleep 1
grab now
if same_view now before; then pass "with the live preview off, typing changed nothing"; else fail "the picture changed with the live preview off"; fi
click "${apply[@]}"
if settled_after before; then pass "apply showed the typed value"; else fail "apply showed nothing new with the live preview off"; fi

# The window's keys, one after another with nothing in between to reset the keyboard.
xdo mousemove --window "$window" 400 300
press() {
  local keys="$1" what="$2"
  grab before
  xdo key "$keys"
  if settled_after before; then pass "$what"; else fail "$what: the window did not change"; fi
}
press ctrl+Right "Ctrl+Right turned the picture"
press ctrl+Right "Ctrl+Right turned it again"
cp "$work/still2.png" "$work/turned-twice.png"
press ctrl+Right "Ctrl+Right turned it a third time"
cp "$work/still2.png" "$work/bar-shown.png"
press space "Space hid the top bar"
cp "$work/still2.png" "$work/bar-hidden.png"
press space "Space showed the top bar"
if same still2 bar-shown; then pass "the bar came back as it was"; else fail "the bar came back different"; fi
press space "Space hid the top bar again"
if same still2 bar-hidden; then pass "hidden twice alike"; else fail "the second hide differs from the first"; fi
xdo key ctrl+c
if until_true 10 notify_shown && until_true 10 notify_gone; then
  pass "Ctrl+C copied after the other keys"
else
  fail "Ctrl+C showed no confirmation after the other keys"
fi
click 400 300
press ctrl+Left "Ctrl+Left after a click turned the picture back"
press space "Space showed the top bar after the turns"
if same still2 turned-twice; then
  pass "three turns right and one left show the picture turned twice"
else
  fail "three turns right and one left do not show the picture turned twice"
fi

# Escape leaves the window open; the window manager's close request ends the program,
# which writes the settings at shutdown.
ended() { ! kill -0 "$app" 2>/dev/null; }
xdo key Escape
sleep 1
if ! ended && title_is "aitzgorri : Brivane v.$version"; then
  pass "Escape left the window open"
else
  fail "Escape closed the window"
fi
wm_close="${BRIVANE_WM_CLOSE:-$(dirname "$cli")/../../tests/wm_close}"
"$wm_close" "$window" || fail "no close request could be sent with $wm_close"
if until_true 20 ended && wait "$app"; then
  pass "the close request ended the program, exit status 0"
else
  fail "the program did not end cleanly after the close request; its output ends:"
  tail -n 40 "$work/brivane.log"
fi
app=""
settings="$(tr -d '\r' < "$work/settings/BRIVANE/brivane.cfg" 2>/dev/null || true)"
if grep -qx 'lastmode=2' <<<"$settings" && grep -qxF "lastpath=$work/photos" <<<"$settings" &&
  grep -qx 'livepreview=0' <<<"$settings"; then
  pass "the settings keep eCLAHE, the photo's folder and the live preview turned off"
else
  fail "the settings were not kept: $(tr '\n' ' ' <<<"$settings")"
fi

if [[ "$(toolkit_preferences)" == "$preferences_before" ]]; then
  pass "the toolkit's preferences under ~/.fltk are as before: ${preferences_before:-none}"
else
  fail "the toolkit's preferences under ~/.fltk changed: $(toolkit_preferences | tr '\n' ' ')"
fi

echo "screenshots: $shots"
echo "e2e: $passed passed, $failed failed"
((failed == 0))
