#!/usr/bin/env bash
# The Debian package: cpack builds it from the build folder, lintian checks
# it, apt-get installs it, the installed program starts on a fresh store and
# takes a mailto: link over from a second copy; then the package is purged,
# leaving the machine as it was. It installs into the system: only as root,
# else skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WM_BUILD_DIR:-$root/build}
if [ "$(id -u)" -ne 0 ]; then
  echo "the package test installs into the system: skipped unless run as root"
  exit 77
fi
for tool in cpack lintian dpkg-shlibdeps fakeroot apt-get; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/deps.sh installs it)"; exit 1; }
done
if dpkg-query -W -f='${Status}' wendriskmail 2>/dev/null | grep -q 'install ok installed'; then
  echo "a wendriskmail package is installed already; the test leaves it alone: skipped"
  exit 77
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/package/wendriskmail_${version}_amd64.deb
work=$(mktemp -d)
installed=0
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ $installed -eq 1 ] && apt-get purge -y -qq wendriskmail >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "== cpack"
rm -f "$deb"
(cd "$build" && cpack -G DEB > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
[ -f "$deb" ] || { cat "$work/cpack.log"; echo "no $deb"; exit 1; }
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" > "$work/contents"
for path in ./usr/bin/wendriskmail ./usr/lib/wendriskmail/librhconv.so ./usr/lib/wendriskmail/libwm_htmlview.so \
    "./usr/share/wendriskmail/WendriskMail Help.html" ./usr/share/applications/wendriskmail.desktop \
    ./usr/share/icons/hicolor/scalable/apps/wendriskmail.svg ./usr/share/icons/hicolor/48x48/apps/wendriskmail.png \
    ./usr/share/doc/wendriskmail/copyright ./usr/share/man/man1/wendriskmail.1.gz; do
  grep -qF " $path" "$work/contents" || { echo "the package lacks $path"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6dbus6' || { echo "the dependencies miss the D-Bus library"; exit 1; }

echo "== lintian"
lintian --fail-on error "$deb"

echo "== apt-get install"
installed=1
apt-get install -y -qq --no-install-recommends "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
got=$(wendriskmail --version)
[ "$got" = "WendriskMail $version" ] || { echo "wendriskmail --version said: $got"; exit 1; }

echo "== first start"
# A person's first start: no store yet, so one is laid down in ~/WendriskMail.
# The program holds its store locked while it runs; once it ends, the first
# start's date shows the store was opened (after the check for the converter
# library and the other run-time files).
export HOME=$work/home QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$HOME"
config=$HOME/WendriskMail/MAIL/Config.FF2
# Exit status 0: the first start's date is there; 3: the store is in use.
cat > "$work/install-date.py" <<'PY'
import sqlite3, sys
try:
    db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=0)
    rows = list(db.execute('select "Value" from "Config" where "Name"=\'INSTALL\''))
except sqlite3.OperationalError as e:
    sys.exit(3 if "locked" in str(e) else 1)
sys.exit(0 if rows and rows[0][0] else 1)
PY
wendriskmail > "$work/app.log" 2>&1 &
app=$!
state=1
for _ in $(seq 100); do
  kill -0 $app 2>/dev/null || break
  if [ -f "$config" ]; then
    state=0
    python3 "$work/install-date.py" "$config" || state=$?
    [ $state -eq 3 ] && break
  fi
  sleep 0.3
done
[ $state -eq 3 ] || { cat "$work/app.log"; echo "the installed program did not open its new store"; exit 1; }
# A second copy hands its link to the running one and ends.
timeout 20 wendriskmail "mailto:someone@example.org?subject=Hello" || { echo "the second copy did not end"; exit 1; }
kill -0 $app 2>/dev/null || { cat "$work/app.log"; echo "the running copy ended"; exit 1; }
kill $app
wait $app 2>/dev/null || true
app=
python3 "$work/install-date.py" "$config" || { echo "the first start was not recorded in the store"; exit 1; }
echo "package: built, checked, installed, started; removed again"
