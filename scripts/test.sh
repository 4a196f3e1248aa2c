#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Test servers (Dovecot,
# Postfix) are started on loopback by the tests that need them and stopped after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WM_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
status=0
(cd "$build" && ctest --output-on-failure -j "${WM_TEST_JOBS:-2}") || status=1
# Extra suites (fuzz replays and the like), each a script of its own.
for extra in "$root"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra" || status=1
done
exit $status
