#!/usr/bin/env bash
# Starts the program. With no display (a server, an SSH session) it runs on a
# virtual display and writes a screenshot of the main window after start-up.
set -euo pipefail
prog=$1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$prog"
fi
dir=$(dirname "$prog")
shot=${WM_SCREENSHOT:-$dir/screenshot.png}
num=99
while [ -e /tmp/.X$num-lock ]; do num=$((num + 1)); done
Xvfb :$num -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
export DISPLAY=:$num
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$(mktemp -d /tmp/wm-runtime-XXXXXX)
fi
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$num ] && break; sleep 0.1; done
"$prog" &
app=$!
sleep 3
if "$dir/wm-screenshot" "$shot"; then
  echo "No display here: WendriskMail runs on the virtual display $DISPLAY."
  echo "A screenshot of the main window after start-up is in $shot"
fi
# A tour (the try mode's) walks the pages and saves their screenshots.
if [ -n "${WM_TOUR:-}" ]; then
  "$WM_TOUR" "$dir" "$dir/screenshots" || echo "the tour of the pages stopped early"
fi
echo "Press Ctrl+C to end the program."
wait $app
