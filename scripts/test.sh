#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Test servers (Dovecot,
# Postfix) are started on loopback by the tests that need them and stopped after.
#
# The closing line counts suites: one ctest test (a GoogleTest program or a
# script) or one script of scripts/test.d/ each. A suite passed only when it
# ran, succeeded and skipped nothing; one that skipped any of its cases is
# counted as skipped (and its skipped cases are named above the line) unless it
# also failed, which counts as failed. A suite ctest could not run because its
# program was not built is a failure. Exit status 0 only when nothing failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WM_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results

finish() {
  local passed failed skipped
  passed=$(grep -c '^passed ' "$results" || true)
  failed=$(grep -c '^failed ' "$results" || true)
  skipped=$(grep -c '^skipped ' "$results" || true)
  echo
  grep -v '^passed ' "$results" | sed 's/^\([a-z]*\) /\1: /' || true
  echo "tests: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

: > "$results"
if ! "$root/scripts/deps.sh" || ! "$root/scripts/build.sh"; then
  echo "failed build (scripts/deps.sh or scripts/build.sh)" >> "$results"
  finish
  exit 1
fi

# The GoogleTest programs print every case; the results file keeps each test's
# whole output, so the cases a passing program skipped can be found.
(cd "$build" && ctest --output-on-failure -j "${WM_TEST_JOBS:-2}" --output-junit "$work/ctest.xml" \
  --test-output-size-passed 100000000 --test-output-size-failed 100000000) || true
python3 "$root/scripts/test-summary.py" "$work/ctest.xml" >> "$results"

# Extra suites (fuzz replays, the format check and the like), each a script of
# its own; exit status 77 means skipped.
for extra in "$root"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  name=$(basename "$extra")
  echo "== $name"
  rc=0
  bash "$extra" || rc=$?
  case $rc in
    0) echo "passed $name" ;;
    77) echo "skipped $name" ;;
    *) echo "failed $name exit status $rc" ;;
  esac >> "$results"
done
finish
