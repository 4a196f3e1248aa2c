# Shared by the fuzz suites of scripts/test.d (sourced, not run): a clang
# build with libFuzzer and ASan/UBSan in a folder of its own, then each target
# replays its seed corpus and is fuzzed briefly.

# fuzz_build BUILD_DIR CMAKE_OPTION TARGET...: configures BUILD_DIR once with
# the option that adds the fuzz targets, then builds the targets.
fuzz_build() {
  local build=$1 option=$2 root
  shift 2
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DWM_BUILD_UI=OFF \
      -DWM_BUILD_BENCH=OFF "-D$option=ON" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" > /dev/null
  fi
  cmake --build "$build" --target "$@" -j2
}

# fuzz_target BINARY SECONDS [LIBFUZZER_OPTION...] -- SEED...: replays the
# seeds, then fuzzes from them; a finding fails with the log's end and keeps
# the inputs.
fuzz_target() {
  local bin=$1 seconds=$2 t
  shift 2
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  t=$(basename "$bin")
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  echo "== $t: replay"
  "$bin" -runs=0 "$@" 2>&1 | tail -n 2
  echo "== $t: fuzz ${seconds}s"
  local corpus status=0
  corpus=$(mktemp -d)
  cp "$@" "$corpus/"
  (cd "$corpus" && "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
     -seed=1 -timeout=10 -print_final_stats=0 "${options[@]}" "$corpus" > "$corpus/log" 2>&1) || status=$?
  if [ $status -ne 0 ]; then
    tail -n 60 "$corpus/log"
    echo "$t: fuzzing found a problem (inputs kept in $corpus)"
    return 1
  fi
  tail -n 1 "$corpus/log"
  rm -rf "$corpus"
}
