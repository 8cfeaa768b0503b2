# What the end-to-end scripts share: counting checks, waiting, screenshots, telling one
# state of a window from the next, and xdotool's pointer and keys. Sourced, with $work,
# $shots and (once it is shown) $window set by the script.
passed=0
failed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
# A step that everything after it needs: without it the run ends here.
need() { "$@" || { fail "gave up at: $*"; echo "e2e: $passed passed, $failed failed"; exit 1; }; }

# Waits up to $1 seconds for a command to succeed.
until_true() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The window sits at (20, 20) and the dialogs open above it: one frame holds them all.
frame="1280x640+0+0"
shot() { import -window root -crop "$frame" +repage "$shots/$1.png"; }
# The window alone, for telling one state of the picture from the next.
grab() { import -window "$window" "$work/$1.png"; }
same() { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>/dev/null; }
# The same below the bar, clear of the histogram: the picture alone, whatever the buttons show.
same_view() {
  convert "$work/$1.png" -crop 500x250+280+60 +repage "$work/view1.png"
  convert "$work/$2.png" -crop 500x250+280+60 +repage "$work/view2.png"
  same view1 view2
}

# After an action: the window changed from the picture in $1 and then held still.
settled_after() {
  local before="$1"
  until_true 20 changed_from "$before" || return 1
  until_true 20 holds_still
}
changed_from() { grab now; ! same now "$1"; }
holds_still() { grab still1; sleep 0.3; grab still2; same still1 still2; }
# The same for the whole frame, dialogs included.
screen_still() {
  import -window root -crop "$frame" "$work/screen1.png"
  sleep 0.3
  import -window root -crop "$frame" "$work/screen2.png"
  same screen1 screen2
}

# No window manager: the keyboard follows the pointer, so point at what gets the keys.
xdo() { xdotool "$@" 2>/dev/null; }
click() { xdo mousemove --window "$window" "$1" "$2" click 1; }
named() { xdo search --name "$1" | head -n 1; }
title_is() { [[ "$(xdo getwindowname "$window")" == "$1" ]]; }

# Keys go where the pointer is, but a dialog that opened under the pointer may never
# have been told it has the keyboard: the pointer leaves and comes back, and the dialog
# is given the focus outright.
point_at_dialog() {
  xdo mousemove --sync 1270 1010
  xdo mousemove --sync --window "$dialog" 200 150
  timeout 5 xdotool windowfocus --sync "$dialog" 2>/dev/null || true
}
# A dialog counts once it is on the screen, not when its window is named.
dialog_open() { dialog="$(xdo search --onlyvisible --name "^$1\$" | head -n 1)"; [[ -n "$dialog" ]]; }

# The window's buttons: 30 pixels square, 35 apart, from x = 540 (load) in the top bar.
load=(555 25) apply=(660 25) copy=(695 25) save=(730 25) choice=(100 25)

# Apply each operator at the fields it shows (a first run shows the defaults). Choosing
# another operator shows its result at once (the live preview); apply then keeps it.
apply_mode() {
  local index="$1" name="$2" shotname="$3"
  if ((index > 0)); then
    grab before
    click "${choice[@]}"
    sleep 0.5
    xdo key Down Return
    if settled_after before; then
      pass "choosing $name showed its result without apply"
    else
      fail "choosing $name showed nothing new"
    fi
    cp "$work/still2.png" "$work/live.png"
    click "${apply[@]}"
    sleep 0.5
    if until_true 20 holds_still && same_view still2 live; then
      pass "apply with $name then changed nothing"
    else
      fail "apply with $name changed the live picture"
    fi
  else
    grab before
    click "${apply[@]}"
    if settled_after before; then
      pass "apply with $name changed the picture"
    else
      fail "apply with $name showed nothing new"
    fi
  fi
  shot "$shotname"
}

# The dialogs' test that nothing moves: screen_still, or a script's own that lets a caret blink.
still_check=screen_still

# The steps both scripts take alike: the window's first appearance, the open dialog (the
# script's enter_path puts the photo's path into it), the three operators, the save dialog.
window_shown() { window="$(named "^Brivane v\\.")"; [[ -n "$window" ]]; }
wait_for_window() {
  if ! until_true 30 window_shown; then
    fail "no window within 30 s; the program's output ends:"
    tail -n 40 "$work/brivane.log"
    ps -o pid,stat,etime,args -p "$app" || echo "the program is not running"
    echo "e2e: $passed passed, $failed failed"
    exit 1
  fi
  need until_true 20 holds_still
  shot 01-start
  pass "the window opened"
}

open_photo() {
  local dialog_kind="$1"
  grab before
  click "${load[@]}"
  dialog=""
  need until_true 20 dialog_open "Select image file to load."
  point_at_dialog
  need until_true 20 "$still_check"
  import -window root -crop "$frame" "$work/dialog.png"
  # The path shows in the dialog; keys sent before it listened are sent again.
  path_shown() { import -window root -crop "$frame" "$work/typed.png"; ! same typed dialog; }
  for _ in 1 2 3; do
    enter_path
    until_true 3 path_shown && break
  done
  need until_true 5 "$still_check"
  shot 02-open-dialog
  xdo key Return
  if until_true 20 title_is "aitzgorri : Brivane v.$version"; then
    pass "the $dialog_kind open dialog loaded the photo: the title names it"
  else
    fail "the title reads '$(xdo getwindowname "$window")' after the open dialog"
  fi
  need settled_after before
  shot 03-loaded
}

apply_every_operator() {
  apply_mode 0 "log mapping" 04-log-mapping
  apply_mode 1 "Reinhard '05" 05-reinhard
  apply_mode 2 "eCLAHE" 06-eclahe
}

# The save dialog proposes aitzgorri_hdr.png in the photo's folder; Return takes it, or what
# the command after the screenshot's name (with its arguments) made of the dialog.
answer_save_dialog() {
  local shotname="$1"
  shift
  click "${save[@]}"
  need until_true 20 dialog_open "Select PNG file to save."
  point_at_dialog
  need until_true 20 "$still_check"
  if (($#)); then
    "$@"
    sleep 0.5
  fi
  shot "$shotname"
  xdo key Return
}
# The proposed name, or the name given, typed through the script's enter_name.
save_through_dialog() {
  if [[ -n "${1:-}" ]]; then
    answer_save_dialog 07-save-dialog-typed enter_name "$1"
  else
    answer_save_dialog 07-save-dialog
  fi
}

# Copy: the confirmation shows and another program reads the picture as image/bmp into
# $work/clip.bmp; $size is its width x height.
notify_shown() { xdo search --onlyvisible --name '^Notify$' > /dev/null; }
notify_gone() { ! notify_shown; }
copy_and_read_back() {
  click "${copy[@]}"
  if until_true 10 notify_shown; then
    pass "the confirmation showed"
  else
    fail "no confirmation after copying"
  fi
  sleep 0.3
  shot 08-copied
  local targets
  targets="$(timeout 10 xclip -selection clipboard -t TARGETS -o 2>/dev/null || true)"
  if grep -qx 'image/bmp' <<<"$targets"; then
    pass "the clipboard offers image/bmp"
  else
    fail "the clipboard offers: $(tr '\n' ' ' <<<"$targets")"
  fi
  timeout 10 xclip -selection clipboard -t image/bmp -o > "$work/clip.bmp" 2>/dev/null || true
  size="$(identify -format '%wx%h' "$work/clip.bmp" 2>/dev/null || echo none)"
}
