#!/usr/bin/env bash
# MIME parse + decode, ours against GMime 3, on a seeded corpus made by
# Python's email package (generated once into the build folder).
#   bench/mime/run.sh [BUILD_DIR] [PASSES]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
passes=${2:-3}
corpus=$build/mime-corpus
cmake --build "$build" --target bench_mime -j2 > /dev/null
if [ ! -f "$corpus/done" ]; then
  rm -rf "$corpus"
  /usr/bin/python3 "$root/bench/mime/gen_corpus.py" "$corpus"
  touch "$corpus/done"
fi
"$build/bin/bench_mime" throughput "$corpus/mixed" "$passes"
"$build/bin/bench_mime" throughput "$corpus/large" "$passes"
# The largest message of the large corpus (about 20 MB), each side in a fresh process.
biggest=$(ls -S "$corpus"/large/*.eml | head -n 1)
"$build/bin/bench_mime" peak ours "$biggest"
"$build/bin/bench_mime" peak gmime "$biggest"
