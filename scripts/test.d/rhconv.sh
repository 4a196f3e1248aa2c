#!/usr/bin/env bash
# The converter's RTF reader under libFuzzer with ASan/UBSan, in a build
# folder of its own: replays the seed corpus, then fuzzes briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/fuzz.sh"
build=${WM_RHCONV_FUZZ_BUILD:-$root/build-fuzz-rhconv}
seconds=${WM_RHCONV_FUZZ_SECONDS:-20}
fuzz_build "$build" WM_RHCONV_FUZZ rhconv_FuzzRtfToHtml
fuzz_target "$build/bin/rhconv_FuzzRtfToHtml" "$seconds" -dict="$root/tests/rhconv/fuzz/rtf.dict" -- \
  "$root"/tests/fixtures/rtf/*
