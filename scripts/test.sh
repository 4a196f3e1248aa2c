#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Test servers (Dovecot,
# Postfix) are started on loopback by the tests that need them and stopped after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WM_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
(cd "$build" && ctest --output-on-failure -j "${WM_TEST_JOBS:-2}") 2>&1 | tee "$log" || status=1
total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
failed=$(sed -n 's/.* \([0-9]*\) tests failed out of .*/\1/p' "$log" | tail -n 1)
total=${total:-0}
failed=${failed:-0}
[ "$total" -gt 0 ] || status=1
# Extra suites (fuzz replays and the like), each a script of its own, each
# counted as one test.
for extra in "$root"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  total=$((total + 1))
  if ! bash "$extra"; then
    failed=$((failed + 1))
    status=1
  fi
done
echo "tests: $((total - failed)) passed, $failed failed"
exit $status
