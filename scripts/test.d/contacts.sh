#!/usr/bin/env bash
# The contact and mbox readers' fuzz target: built with the MIME targets'
# clang build folder, the seed corpus replayed, then fuzzed briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WM_MIME_FUZZ_BUILD:-$root/build-fuzz}
seconds=${WM_MIME_FUZZ_SECONDS:-20}
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DWM_BUILD_UI=OFF \
    -DWM_BUILD_BENCH=OFF -DWM_MIME_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" > /dev/null
fi
t=mail_FuzzContacts
cmake --build "$build" --target $t -j2
seeds=("$root"/tests/fixtures/contacts/*)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== $t: replay"
"$build/bin/$t" -runs=0 "${seeds[@]}" 2>&1 | tail -n 2
echo "== $t: fuzz ${seconds}s"
corpus=$(mktemp -d)
cp "${seeds[@]}" "$corpus/"
status=0
(cd "$corpus" && "$build/bin/$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
   -seed=1 -timeout=10 -print_final_stats=0 "$corpus" > "$corpus/log" 2>&1) || status=$?
if [ $status -ne 0 ]; then
  tail -n 60 "$corpus/log"
  echo "$t: fuzzing found a problem (inputs kept in $corpus)"
  exit 1
fi
tail -n 1 "$corpus/log"
rm -rf "$corpus"
