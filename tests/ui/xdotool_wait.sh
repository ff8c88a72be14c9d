# Waits for what the screen shows, for the xdotool drivers (sourced; they set $work). On a loaded
# machine a window may take seconds to paint, a menu to open or a run to end: each wait looks
# at the screen again and again until what it waits for is there, within a generous bound,
# instead of sleeping a fixed time. A text cursor blinks (a few dozen pixels): changes below
# kStill pixels count as none.
kStill=100

# shot AREA FILE: that part of the screen (WIDTHxHEIGHT+X+Y) as a picture.
shot() { import -window root -crop "$1" +repage "$2" 2>/dev/null || true; }

# pixels A B: how many pixels of two pictures of one size differ.
pixels() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  n=${n%% *}
  [[ $n =~ ^[0-9.e+]+$ ]] || n=0
  printf '%.0f\n' "$n"
}

# until_changed AREA BEFORE MIN SECONDS: until the area differs from the picture BEFORE by
# more than MIN pixels; $changed holds the last count. False when it did not within SECONDS.
changed=0
until_changed() {
  local area=$1 before=$2 min=$3 bound=$4 start=$SECONDS
  while :; do
    shot "$area" "$work/now.png"
    changed=$(pixels "$before" "$work/now.png")
    ((changed > min)) && return 0
    ((SECONDS - start >= bound)) && return 1
    sleep 0.2
  done
}

# until_still AREA SECONDS: until two pictures of the area 0.3 s apart differ by at most
# kStill pixels (the painting is done). False when it never was within SECONDS.
until_still() {
  local area=$1 bound=$2 start=$SECONDS
  shot "$area" "$work/still-a.png"
  while :; do
    sleep 0.3
    shot "$area" "$work/still-b.png"
    (($(pixels "$work/still-a.png" "$work/still-b.png") <= kStill)) && return 0
    ((SECONDS - start >= bound)) && return 1
    mv "$work/still-b.png" "$work/still-a.png"
  done
}

# area_of WINDOW: the window's place on the screen as an AREA.
area_of() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")" || return 1
  echo "${WIDTH}x${HEIGHT}+$X+$Y"
}

# until_gone TITLE SECONDS: until no window titled TITLE is visible.
until_gone() {
  local start=$SECONDS
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
    ((SECONDS - start >= $2)) && return 1
    sleep 0.2
  done
}

# until_ended PID SECONDS: until the process has ended.
until_ended() {
  local start=$SECONDS
  while kill -0 "$1" 2>/dev/null; do
    ((SECONDS - start >= $2)) && return 1
    sleep 0.2
  done
}
