#!/usr/bin/env bash
# Starts the program. With no display (a server, an SSH session) it runs on a
# virtual display and writes a screenshot of the main window after start-up.
set -euo pipefail
prog=$1; shift || true
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$prog" "$@"
fi
shot=${WM_SCREENSHOT:-$(dirname "$prog")/screenshot.png}
echo "No display: running on a virtual display; a screenshot of the main window goes to $shot"
export WM_SCREENSHOT_FILE=$shot
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$prog" "$@"
