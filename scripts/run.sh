#!/usr/bin/env bash
# Installs what is missing, builds, installs the program into $WM_HOME
# (default ~/WendriskMail), lays down a new store there on first use and starts
# the program. Without a display it runs on a virtual one and saves a screenshot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WM_BUILD_DIR:-$root/build}
home=${WM_HOME:-$HOME/WendriskMail}
"$root/scripts/deps.sh" base ui
"$root/scripts/build.sh"
mkdir -p "$home"
cmake --install "$build" --prefix "$home" >/dev/null
if [ ! -d "$home/MAIL" ]; then
  "$home/wm-install-store" "$home"
fi
exec "$root/scripts/launch.sh" "$home/wendriskmail"
