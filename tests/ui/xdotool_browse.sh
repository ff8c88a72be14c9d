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
# Run under xvfb-run (no window manager: the window stands where the program puts it).
# Usage: xdotool_browse.sh PROGRAM CLI IMAGE [PICTURE.png]
# (exit 77: a tool or the corpus is missing)
set -euo pipefail
program=$1 cli=$2 image=$3 picture=${4:-}
for tool in xdotool xwininfo import compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install xdotool x11-utils imagemagick)"; exit 77; }
done
[ -f "$image" ] || { echo "skipped: $image is missing (the corpus is in ../shared/corpus)"; exit 77; }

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
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name "^$name - Quelmoray\$" | head -n 1) ||
  fail "no browse window titled $name appeared"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
echo "browse window at $X,$Y, ${WIDTH}x$HEIGHT"
# The lower part of the window: the preview's tab.
lower="$((WIDTH - 240))x$((HEIGHT * 3 / 10))+$((X + 230))+$((Y + HEIGHT * 6 / 10))"
shot() { import -window root -crop "$lower" +repage "$1"; }

key() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key "$@"
  sleep 0.4
}
# View > Sort By > Size, twice: the largest first.
for _ in 1 2; do
  key alt+v
  key s
  key s
done
# The filter, a wildcard, Return: the first file found is current.
key ctrl+f
xdotool type --delay 20 '*.C'
sleep 0.3
shot "$work/before.png"
key Return
changed=0
for _ in $(seq 20); do
  sleep 0.5
  shot "$work/after.png"
  changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
  [ "${changed%% *}" -gt 2000 ] 2>/dev/null && break
done
echo "preview pixels changed: $changed"
[ "${changed%% *}" -gt 2000 ] 2>/dev/null || fail "the preview did not paint ($changed pixels)"
[ -n "$picture" ] && import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$picture"

# The next file too, then Restore Selected... with Ctrl+R.
key shift+Down
key ctrl+r
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^Restore 2 Files\$" | head -n 1) ||
  fail "no restore dialog for two files"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 20 "$work/restored"
xdotool key Return
for _ in $(seq 100); do
  [ "$(find "$work/restored" -type f 2>/dev/null | wc -l)" = 2 ] && break
  sleep 0.1
done
sleep 0.5
"$cli" restore -C "$work/expected" --select "${largest[0]}" --select "${largest[1]}" "$image" >/dev/null
diff -r "$work/expected" "$work/restored" || fail "the files restored differ from restore's"
echo "restored: $(cd "$work/restored" && find . -type f | sort | tr '\n' ' ')"

# Ctrl+W closes the window, the last one: the program ends.
key ctrl+w
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after Ctrl+W"
wait "$pid" || fail "the program ended with status $?"
pid=""
grep -q '^BrowseWidth=' "$work/config/Velmorak/quelmoray.conf" || fail "the window's size is not kept"
echo "xdotool_browse: all held"
