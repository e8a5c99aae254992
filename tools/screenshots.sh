#!/usr/bin/env bash
# Makes docs/dialog.png from the real program: Tarnwick.exe under Wine in a private X session,
# started beside the samples, "[name]" typed into the Find field with real keys, and the window
# cut from the screen with its frame; then docs/about-box.png through screenshot-about.sh.
# BUILD_DIR names another Win32 build folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${BUILD_DIR:-$root/build/win32}

if [ "${1:-}" != --inside ]; then
  if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 --target Tarnwick
  fi
  tests/support/xsession.sh bash "$root/tools/screenshots.sh" --inside "$root/docs/dialog.png"
  exec "$root/tools/screenshot-about.sh" "$build"
fi

target=$2
folder=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-shot.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cp samples/input.txt samples/replace.txt "$folder/"
(cd "$folder" && "$root/tools/wine-run.sh" "$build/ui/Tarnwick.exe") &

window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | tail -n1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshots: the dialog did not appear" >&2; exit 1; }
for _ in $(seq 50); do xdotool windowactivate --sync "$window" 2>/dev/null && break; sleep 0.1; done
# The focus starts on the Input group box; three tab stops on is the Find field.
xdotool key --delay 50 Tab Tab Tab
xdotool type --delay 30 '[name]'
sleep 1  # let Wine repaint after the last key

extents=($(xprop -id "$window" _NET_FRAME_EXTENTS | grep -o '[0-9]\+'))
left=${extents[0]} right=${extents[1]} top=${extents[2]} bottom=${extents[3]}
x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" +repage "$target"
xdotool key alt+F4
wait
echo "screenshots: $target"
