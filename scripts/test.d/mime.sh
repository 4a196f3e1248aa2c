#!/usr/bin/env bash
# MIME fuzz targets: build with clang + libFuzzer + ASan/UBSan in a build
# folder of their own, replay the seed corpus, then fuzz each target briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/fuzz.sh"
build=${WM_MIME_FUZZ_BUILD:-$root/build-fuzz}
seconds=${WM_MIME_FUZZ_SECONDS:-20}
targets="mime_FuzzHeaderDecode mime_FuzzReader mime_FuzzHeaderEncode"
fuzz_build "$build" WM_MIME_FUZZ $targets
for t in $targets; do
  fuzz_target "$build/bin/$t" "$seconds" -- "$root"/tests/fixtures/mime/*.eml "$root"/tests/fixtures/mime/fuzz-seeds/*
done
