#!/usr/bin/env bash
# The launcher and the icon: both installs (the folder install of
# scripts/run.sh and the package's system install) lay them down, and
# desktop-file-validate finds nothing wrong with either launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WM_BUILD_DIR:-$root/build}
command -v desktop-file-validate >/dev/null ||
  { echo "desktop-file-validate is not installed (scripts/deps.sh installs desktop-file-utils)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/folder install" >/dev/null
cmake --install "$build" --prefix "$work/system" --component system >/dev/null
status=0
for prefix in "$work/folder install" "$work/system"; do
  launcher=$prefix/share/applications/wendriskmail.desktop
  # Errors fail the check, and so do warnings and hints: the file is ours.
  out=$(desktop-file-validate "$launcher" 2>&1) || status=1
  [ -z "$out" ] || { echo "$out"; status=1; }
  for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    [ -f "$prefix/share/icons/hicolor/$size/apps/wendriskmail.png" ] || { echo "no $size icon in $prefix"; status=1; }
  done
  [ -f "$prefix/share/icons/hicolor/scalable/apps/wendriskmail.svg" ] || { echo "no scalable icon in $prefix"; status=1; }
done
# The folder install's launcher starts that very program; the system's finds
# it on the search path and its icon in the theme.
grep -qxF "Exec=\"$work/folder install/wendriskmail\" %u" "$work/folder install/share/applications/wendriskmail.desktop" ||
  { echo "the folder install's launcher does not name its program"; status=1; }
grep -qx 'Exec=wendriskmail %u' "$work/system/share/applications/wendriskmail.desktop" ||
  { echo "the system launcher does not start wendriskmail"; status=1; }
grep -qx 'MimeType=x-scheme-handler/mailto;' "$work/system/share/applications/wendriskmail.desktop" ||
  { echo "the launcher does not take mailto: links"; status=1; }
[ $status -eq 0 ] && echo "launchers and icons: fine"
exit $status
