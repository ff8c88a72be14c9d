#!/usr/bin/env bash
# The real program on a virtual X display, driven with the pointer and the keyboard as a
# person would (xdotool): open the File menu with a click, take "Open Image...", type the
# image's name into the file dialog, press "File List...", look at the log, take Actions >
# "Restore To Folder..." with Alt+A and R, type a folder into the restore dialog and press
# Return, quit with Ctrl+Q. Checks that the dialog started in the folder of the image named
# before, that the log shows lines after the listing (its pixels change), that the restore
# wrote the sample's files into the folder typed, as text with LF line ends, and that at exit the settings hold the image chosen, first among the recent images,
# and the restore's folder.
#
# Each step waits for what it brings to the screen (tests/ui/xdotool_wait.sh), so that a loaded
# machine only makes it slower.
#
# Run under xvfb-run (no window manager: the window stands where the program puts it).
# Usage: xdotool_drive.sh PROGRAM SAMPLE_IMAGE [PICTURE.png]   (exit 77: a tool is missing)
set -euo pipefail
program=$1 sample=$2 picture=${3:-}
for tool in xdotool xwininfo import compare convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install xdotool x11-utils imagemagick)"; exit 77; }
done

. "$(dirname "$0")/xdotool_wait.sh"
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/tapes" "$work/config/Velmorak" "$work/runtime"
chmod 700 "$work/runtime"
cp "$sample" "$work/tapes/sample.mtd"
# The image named last time is in the tapes folder, so the dialog starts there.
printf '[General]\nFile=%s\n' "$work/tapes/earlier.mtd" >"$work/config/Velmorak/quelmoray.conf"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb

"$program" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name "Sandreval" | head -n 1) ||
  fail "no window appeared"
until_still "$(area_of "$window")" 60 || fail "the window never stopped painting"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
[ "$WIDTH" = 611 ] && [ "$HEIGHT" -gt 339 ] || fail "window ${WIDTH}x${HEIGHT}, not 611 by 339 and a menu bar"
menu=$((HEIGHT - 339))
echo "window at $X,$Y, ${WIDTH}x${HEIGHT}, menu bar $menu high"

# The log's area on the screen, and its look before the listing.
log_area="611x170+$X+$((Y + menu + 150))"
shot "$log_area" "$work/before.png"
# The image's field (client area 0,20, 466 by 21): the image named before, then the one chosen.
file_area="466x21+$X+$((Y + menu + 20))"
shot "$file_area" "$work/file-before.png"
# Where the menus open, below the menu bar on the left.
menu_area="300x200+$X+$((Y + menu))"

# Runs the command that opens the dialog titled $1 from a menu until the dialog is up, gives
# it the focus and waits until it is painted; $dialog is its window. A menu that did not open
# (the command returns false) is tried again a few times.
dialog=""
dialog_from() {
  local title=$1 open=$2
  dialog=""
  for _ in 1 2 3; do
    if "$open"; then
      dialog=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) && break
    fi
    xdotool key Escape
    until_still "$menu_area" 10 || true
  done
  [ -n "$dialog" ] || return 1
  # The window found first can be one Qt makes and drops again while the dialog comes up
  # (BadWindow): the dialog is looked for again until it takes the focus.
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$dialog" 2>/dev/null && break
    sleep 0.5
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) || return 1
  done
  until_still "$(area_of "$dialog")" 30
}

# Waits until a menu opened: the area below the menu bar changed from $work/menu.png.
menu_opened() { until_changed "$menu_area" "$work/menu.png" 1000 15 && until_still "$menu_area" 15; }

# File, then its first entry "Open Image..." with the keyboard, as the open menu takes it.
open_file() {
  shot "$menu_area" "$work/menu.png"
  xdotool mousemove $((X + 16)) $((Y + menu / 2)) click 1
  menu_opened || return 1
  xdotool key Down Return
}
dialog_from "Open Image" open_file || fail "no file dialog"
# The dialog starts in the folder of the image named before: a bare name is found there.
# The name shows in the dialog before Return takes it.
dialog_area=$(area_of "$dialog")
shot "$dialog_area" "$work/dialog.png"
xdotool type --delay 20 "sample.mtd"
until_changed "$dialog_area" "$work/dialog.png" 200 30 || fail "the name typed did not show in the file dialog"
until_still "$dialog_area" 30 || true
xdotool key Return
until_gone "Open Image" 60 || fail "the file dialog stayed open"
# The window shows the image chosen.
until_changed "$file_area" "$work/file-before.png" 100 60 || fail "the image chosen did not reach the window"
until_still "$(area_of "$window")" 30 || true

# "File List..." (client area 470,45, 75 by 26).
xdotool mousemove $((X + 507)) $((Y + menu + 58)) click 1
until_changed "$log_area" "$work/before.png" 500 90 || true
# The listing's lines all there: the log stands still.
until_still "$log_area" 60 || true
shot "$log_area" "$work/after.png"
changed=$(pixels "$work/before.png" "$work/after.png")
[ -n "$picture" ] && import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$picture"
echo "log pixels changed by the listing: $changed"
((changed > 500)) || fail "the log did not change after File List... ($changed pixels)"

# Actions > "Restore To Folder..." from the keyboard: Alt+A opens Actions, R takes the entry.
open_restore() {
  xdotool windowfocus --sync "$window"
  shot "$menu_area" "$work/menu.png"
  xdotool key alt+a
  menu_opened || return 1
  xdotool key r
}
dialog_from "Restore To Folder" open_restore || fail "no restore dialog"
# The folder field has the focus and proposes the image's folder: replaced by the one typed.
dialog_area=$(area_of "$dialog")
shot "$dialog_area" "$work/dialog.png"
xdotool key ctrl+a
xdotool type --delay 20 "$work/restored"
until_changed "$dialog_area" "$work/dialog.png" 50 30 || fail "the folder typed did not show in the restore dialog"
until_still "$dialog_area" 30 || true
xdotool key Return
until_gone "Restore To Folder" 60 || fail "the restore dialog stayed open"
# The restore ends with a line in the log: the window stands still again.
until_still "$(area_of "$window")" 60 || true
readme=$work/restored/QUELMORAY/DOC/README.TXT
start=$SECONDS
until [ -s "$work/restored/QUELMORAY/TABLE.DAT" ] || ((SECONDS - start >= 60)); do sleep 0.2; done
for f in QUELMORAY/LOGIN.COM QUELMORAY/DOC/README.TXT QUELMORAY/REPORT.LIS QUELMORAY/SRC/HELLO.C QUELMORAY/TABLE.DAT; do
  [ -s "$work/restored/$f" ] || fail "the restore did not write $f"
done
[ "$(head -n 1 "$readme")" = "Quelmoray sample save set" ] || fail "README.TXT restored as: $(head -c 80 "$readme")"
grep -q $'\r' "$readme" && fail "README.TXT has CR line ends: not restored as text"
[ "$(head -n 1 "$work/restored/QUELMORAY/LOGIN.COM")" = '$ ! LOGIN.COM: run at every login' ] ||
  fail "LOGIN.COM restored as: $(head -c 80 "$work/restored/QUELMORAY/LOGIN.COM")"
echo "restored: $(cd "$work/restored" && find . -type f | sort | tr '\n' ' ')"

# Quit with Ctrl+Q; the settings are written at exit.
xdotool windowfocus --sync "$window"
xdotool key ctrl+q
until_ended "$pid" 60 || fail "the program did not end after Ctrl+Q"
wait "$pid" || fail "the program ended with status $?"
pid=""
settings=$(cat "$work/config/Velmorak/quelmoray.conf")
grep -qx "File=$work/tapes/sample.mtd" <<<"$settings" || fail "File is not the image chosen: $settings"
grep -qx "Recent1=$work/tapes/sample.mtd" <<<"$settings" || fail "the image chosen is not the latest: $settings"
grep -qx "RestoreFolder=$work/restored" <<<"$settings" || fail "the restore's folder is not kept: $settings"
echo "xdotool_drive: all held"
