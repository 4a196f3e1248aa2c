#!/usr/bin/env bash
# The Authentication-Results reader's fuzz target: built with the MIME
# targets' clang build folder, the seed corpus replayed, then fuzzed briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/fuzz.sh"
build=${WM_MIME_FUZZ_BUILD:-$root/build-fuzz}
seconds=${WM_MIME_FUZZ_SECONDS:-20}
fuzz_build "$build" WM_MIME_FUZZ mail_FuzzAuthResults
fuzz_target "$build/bin/mail_FuzzAuthResults" "$seconds" -- "$root"/tests/fixtures/authresults/*
