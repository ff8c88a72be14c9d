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
# Run under xvfb-run (no window manager: the window stands where the program puts it).
# Usage: xdotool_drive.sh PROGRAM SAMPLE_IMAGE [PICTURE.png]   (exit 77: a tool is missing)
set -euo pipefail
program=$1 sample=$2 picture=${3:-}
for tool in xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install xdotool x11-utils imagemagick)"; exit 77; }
done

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
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name "Sandreval" | head -n 1) ||
  fail "no window appeared"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
[ "$WIDTH" = 611 ] && [ "$HEIGHT" -gt 339 ] || fail "window ${WIDTH}x${HEIGHT}, not 611 by 339 and a menu bar"
menu=$((HEIGHT - 339))
echo "window at $X,$Y, ${WIDTH}x${HEIGHT}, menu bar $menu high"

# The log's area on the screen, and its look before the listing.
log_area="611x170+$X+$((Y + menu + 150))"
shot() { import -window root -crop "$log_area" +repage "$1"; }
shot "$work/before.png"

# Runs the command that opens the dialog titled $1 from a menu until the dialog is up, and
# gives it the focus. On a loaded machine the menu may open late: the press is tried again a
# few times.
dialog_from() {
  local title=$1 open=$2 dialog=""
  for _ in 1 2 3; do
    "$open"
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) && break
    xdotool key Escape
  done
  [ -n "$dialog" ] || return 1
  # The window found first can be one Qt makes and drops again while the dialog comes up
  # (BadWindow): the dialog is looked for again until it takes the focus.
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$dialog" 2>/dev/null && break
    sleep 0.5
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) || return 1
  done
  sleep 0.5
}

# File, then its first entry "Open Image..." with the keyboard, as the open menu takes it.
open_file() {
  xdotool mousemove $((X + 16)) $((Y + menu / 2)) click 1
  sleep 0.5
  xdotool key Down Return
}
dialog_from "Open Image" open_file || fail "no file dialog"
# The dialog starts in the folder of the image named before: a bare name is found there.
xdotool type --delay 20 "sample.mtd"
xdotool key Return
for _ in $(seq 50); do
  xdotool search --onlyvisible --name "^Open Image$" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "^Open Image$" >/dev/null 2>&1 && fail "the file dialog stayed open"

# "File List..." (client area 470,45, 75 by 26).
xdotool mousemove $((X + 507)) $((Y + menu + 58)) click 1
changed=0
for _ in $(seq 20); do
  sleep 0.5
  shot "$work/after.png"
  changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
  [ "${changed%% *}" -gt 500 ] 2>/dev/null && break
done
[ -n "$picture" ] && import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$picture"
echo "log pixels changed by the listing: $changed"
[ "${changed%% *}" -gt 500 ] 2>/dev/null || fail "the log did not change after File List... ($changed pixels)"

# Actions > "Restore To Folder..." from the keyboard: Alt+A opens Actions, R takes the entry.
open_restore() {
  xdotool windowfocus --sync "$window"
  xdotool key alt+a
  sleep 0.5
  xdotool key r
}
dialog_from "Restore To Folder" open_restore || fail "no restore dialog"
# The folder field has the focus and proposes the image's folder: replaced by the one typed.
xdotool key ctrl+a
xdotool type --delay 20 "$work/restored"
xdotool key Return
readme=$work/restored/QUELMORAY/DOC/README.TXT
for _ in $(seq 100); do
  [ -s "$work/restored/QUELMORAY/TABLE.DAT" ] && break
  sleep 0.1
done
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
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after Ctrl+Q"
wait "$pid" || fail "the program ended with status $?"
pid=""
settings=$(cat "$work/config/Velmorak/quelmoray.conf")
grep -qx "File=$work/tapes/sample.mtd" <<<"$settings" || fail "File is not the image chosen: $settings"
grep -qx "Recent1=$work/tapes/sample.mtd" <<<"$settings" || fail "the image chosen is not the latest: $settings"
grep -qx "RestoreFolder=$work/restored" <<<"$settings" || fail "the restore's folder is not kept: $settings"
echo "xdotool_drive: all held"
