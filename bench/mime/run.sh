#!/usr/bin/env bash
# MIME parse + decode, ours against GMime 3, on a seeded corpus made by
# Python's email package (generated once into the build folder).
#   bench/mime/run.sh [BUILD_DIR] [PASSES]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
passes=${2:-5}
corpus=$build/mime-corpus
# Made again whenever the generator changes.
version=$(sha1sum "$root/bench/mime/gen_corpus.py" | cut -c1-12)
cmake --build "$build" --target bench_mime -j2 > /dev/null
if [ "$(cat "$corpus/done" 2>/dev/null)" != "$version" ]; then
  rm -rf "$corpus"
  /usr/bin/python3 "$root/bench/mime/gen_corpus.py" "$corpus"
  echo "$version" > "$corpus/done"
fi
"$build/bin/bench_mime" throughput "$corpus/mixed" "$passes"
"$build/bin/bench_mime" throughput "$corpus/large" "$passes"
"$build/bin/bench_mime" throughput "$corpus/hard" "$passes"
# The large corpus again with bare LF line ends, as some mailers store mail.
"$build/bin/bench_mime" throughput "$corpus/large" "$passes" lf
# Each side in a fresh process: the largest message of the large corpus (about
# 20 MB), the same with bare LF line ends, and the largest of the hard corpus
# (bare LF).
largest=$(ls -S "$corpus"/large/*.eml | head -n 1)
sed 's/\r$//' "$largest" > "$corpus/largest-bare-lf.eml"
for m in "$largest" "$corpus/largest-bare-lf.eml" "$(ls -S "$corpus"/hard/*.eml | head -n 1)"; do
  "$build/bin/bench_mime" peak ours "$m"
  "$build/bin/bench_mime" peak gmime "$m"
done
