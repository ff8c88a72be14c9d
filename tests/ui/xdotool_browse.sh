#!/usr/bin/env bash
# The browse window of the real program on a virtual X display, driven with the keyboard as a
# person would (xdotool): "quelmoray IMAGE" opens it on a save set of the corpus; View > Sort
# By > Size twice sorts by size, largest first; Ctrl+F and "*.C" filter by a wildcard, Return
# makes the largest C file current, which the preview shows; Shift+Down adds the next, Ctrl+R
# opens the restore dialog for the two, a folder typed and Return restores them; Ctrl+W
# closes the window and ends the program. Checks that the window opened on the image, that
# the preview painted, and that the two files restored are those `quelmoray-cli restore`
# gives for the two largest C files, byte for byte.
#
# Each step waits for what it brings to the screen (tests/ui/xdotool_wait.sh), so that a loaded
# machine only makes it slower.
#
# Run under xvfb-run (no window manager: the window stands where the program puts it).
# Usage: xdotool_browse.sh PROGRAM CLI IMAGE [PICTURE.png]
# (exit 77: a tool or the corpus is missing)
set -euo pipefail
program=$1 cli=$2 image=$3 picture=${4:-}
for tool in xdotool xwininfo import compare convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install xdotool x11-utils imagemagick)"; exit 77; }
done
[ -f "$image" ] || { echo "skipped: $image is missing (the corpus is in ../shared/corpus)"; exit 77; }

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

mkdir -p "$work/config/Velmorak" "$work/runtime"
chmod 700 "$work/runtime"
# The window's size and place as the settings keep them, so that its areas are known.
printf '[General]\nBrowseLeft=0\nBrowseTop=0\nBrowseWidth=1100\nBrowseHeight=720\n' >"$work/config/Velmorak/quelmoray.conf"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb

# The two largest C files by the command line's listing.
mapfile -t largest < <("$cli" list --json --select '*.C' "$image" |
  sed -n 's/.*"type":"file","name":"\([^"]*\)","size":\([0-9]*\).*/\2 \1/p' | sort -rn | head -n 2 | cut -d' ' -f2)
[ ${#largest[@]} = 2 ] || fail "the image has no two C files"
echo "the two largest C files: ${largest[*]}"

"$program" "$image" &
pid=$!
name=$(basename "$image")
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name "^$name - Quelmoray\$" | head -n 1) ||
  fail "no browse window titled $name appeared"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
echo "browse window at $X,$Y, ${WIDTH}x$HEIGHT"
whole=$(area_of "$window")
# The lower part of the window: the preview's tab.
lower="$((WIDTH - 240))x$((HEIGHT * 3 / 10))+$((X + 230))+$((Y + HEIGHT * 6 / 10))"
# The table's first rows, right of the tree and below the filter.
rows="$((WIDTH - 260))x120+$((X + 240))+$((Y + 90))"
# The table gets its rows when the image has been read: until then the area is blank.
shot "$rows" "$work/blank.png"
start=$SECONDS
until (($(convert "$work/blank.png" -format %k info:) > 20)); do
  ((SECONDS - start >= 90)) && fail "the table got no rows: the image was not read"
  sleep 0.3
  shot "$rows" "$work/blank.png"
done
until_still "$whole" 60 || fail "the window never stopped painting"

# key KEY...: pressed in the window; waits until the screen (a menu opening, the table
# sorted) changed and stands still again.
key() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  shot "$screen" "$work/key.png"
  xdotool key "$@"
  until_changed "$screen" "$work/key.png" 200 30 || fail "nothing changed on the screen after $*"
  until_still "$screen" 30 || true
}
screen=$(xdotool getdisplaygeometry | tr ' ' x)+0+0
# View > Sort By > Size, twice: the largest first.
for _ in 1 2; do
  key alt+v
  key s
  key s
done
# The filter, a wildcard: the table shows the C files only.
xdotool key ctrl+f
shot "$rows" "$work/rows.png"
xdotool type --delay 20 '*.C'
until_changed "$rows" "$work/rows.png" 2000 30 || fail "the filter did not change the table"
until_still "$whole" 30 || true
# Return: the first file found is current, and the preview shows it.
shot "$lower" "$work/before.png"
xdotool key Return
until_changed "$lower" "$work/before.png" 2000 90 || true
until_still "$lower" 60 || true
shot "$lower" "$work/after.png"
changed=$(pixels "$work/before.png" "$work/after.png")
echo "preview pixels changed: $changed"
((changed > 2000)) || fail "the preview did not paint ($changed pixels)"
[ -n "$picture" ] && import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$picture"

# The next file too, then Restore Selected... with Ctrl+R.
key shift+Down
xdotool key ctrl+r
dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "^Restore 2 Files\$" | head -n 1) ||
  fail "no restore dialog for two files"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
dialog_area=$(area_of "$dialog")
until_still "$dialog_area" 30 || true
shot "$dialog_area" "$work/dialog.png"
xdotool key ctrl+a
xdotool type --delay 20 "$work/restored"
until_changed "$dialog_area" "$work/dialog.png" 50 30 || fail "the folder typed did not show in the restore dialog"
until_still "$dialog_area" 30 || true
"$cli" restore -C "$work/expected" --select "${largest[0]}" --select "${largest[1]}" "$image" >/dev/null
xdotool key Return
until_gone "Restore 2 Files" 60 || fail "the restore dialog stayed open"
# The restore is done when its files are restore's, byte for byte.
start=$SECONDS
until diff -r "$work/expected" "$work/restored" >/dev/null 2>&1 || ((SECONDS - start >= 90)); do sleep 0.3; done
diff -r "$work/expected" "$work/restored" || fail "the files restored differ from restore's"
until_still "$whole" 30 || true
echo "restored: $(cd "$work/restored" && find . -type f | sort | tr '\n' ' ')"

# Ctrl+W closes the window, the last one: the program ends.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key ctrl+w
until_ended "$pid" 60 || fail "the program did not end after Ctrl+W"
wait "$pid" || fail "the program ended with status $?"
pid=""
grep -q '^BrowseWidth=' "$work/config/Velmorak/quelmoray.conf" || fail "the window's size is not kept"
echo "xdotool_browse: all held"
