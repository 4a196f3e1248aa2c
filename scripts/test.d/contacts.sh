#!/usr/bin/env bash
# The contact and mbox readers' fuzz target: built with the MIME targets'
# clang build folder, the seed corpus replayed, then fuzzed briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/fuzz.sh"
build=${WM_MIME_FUZZ_BUILD:-$root/build-fuzz}
seconds=${WM_MIME_FUZZ_SECONDS:-20}
fuzz_build "$build" WM_MIME_FUZZ mail_FuzzContacts
fuzz_target "$build/bin/mail_FuzzContacts" "$seconds" -- "$root"/tests/fixtures/contacts/*
