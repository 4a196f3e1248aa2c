#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it.
# Generated files are left as their generator writes them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bad=0
while IFS= read -r f; do
  case "$f" in
    mime/CharsetTables.*) continue ;;
  esac
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "not formatted: $f (run: clang-format -i $f)"
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h')
[ $bad -eq 0 ] && echo "format: every C++ file follows .clang-format"
exit $bad
