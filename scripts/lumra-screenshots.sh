#!/bin/sh
# Starts lumra on a virtual X display over a copy of the bundled samples, drives it as a user
# would (the settings panel, a preview of one file in its original and lossy views, a run over
# the list) and saves a screenshot of each step, for a person to look at. Not part of the tests.
#
#   scripts/lumra-screenshots.sh [build folder] [output folder]
#
# The build folder (default build/release) must hold frontend/lumra and core/core; the
# screenshots go to the output folder (default build/screenshots). Needs Xvfb, xdotool and
# ImageMagick's import (Debian: apt-get install xvfb xdotool imagemagick).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
out=${2:-$here/build/screenshots}
lumra=$build/frontend/lumra
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
done
[ -x "$lumra" ] || { echo "no $lumra: build the lumra and core targets first" >&2; exit 1; }
[ -x "$build/core/core" ] || { echo "no $build/core/core: build the core target first" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
xvfb_pid=
lumra_pid=
finish() {
  [ -n "$lumra_pid" ] && kill "$lumra_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT INT TERM

# A long folder name, so that the list shows how it shortens paths (in the middle, keeping the
# file names).
images="$work/samples/holiday pictures from the summer by the sea, sorted by day and not optimised yet"
mkdir -p "$images" "$work/state"
cp "$here"/samples/*.png "$here"/samples/*.jpg "$images/"

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# Its own settings and exchange folder; the folder is named on the command line, so lumra lists
# the samples one second after it starts.
LOCALAPPDATA=$work/state QT_QPA_PLATFORM=xcb "$lumra" "$work/samples" >"$work/lumra.log" 2>&1 &
lumra_pid=$!

window_of() { xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
shot() { import -window "$1" "$out/$2.png"; echo "saved $out/$2.png"; }
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep "${4:-0.5}"; }
key() { xdotool windowfocus --sync "$1" 2>/dev/null || true; xdotool key "$2"; sleep "${3:-0.5}"; }
# Places of the main window's controls (its layout is fixed: 760 x 540).
row_one_x=120; row_one_y=44
settings_x=456; optimize_x=696; buttons_y=472

main=$(window_of '^lumra$')
sleep 2  # the start timer adds the samples after one second
shot "$main" 1-main-list

click_at "$main" "$settings_x" "$buttons_y"
shot "$main" 2-settings-panel
click_at "$main" "$settings_x" "$buttons_y"

# A click on the first row: the engine's check, then the picture of the unchanged image.
click_at "$main" "$row_one_x" "$row_one_y" 0
preview=$(window_of '^preview$')
sleep 1
shot "$preview" 3-preview-original
key "$preview" F1 3  # the lossy view runs the engine once
shot "$preview" 4-preview-lossy
key "$preview" Escape 1

# After its first preview the main window stays on top, which gives it a new native window.
main=$(window_of '^lumra$')
click_at "$main" "$optimize_x" "$buttons_y" 0
# The end of a run writes the settings file with its run count.
for _ in $(seq 600); do grep -q '^Runs=1' "$work/state/lumra.ini" 2>/dev/null && break; sleep 0.2; done
sleep 0.5
shot "$main" 5-main-completed
