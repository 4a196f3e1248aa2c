#!/usr/bin/env bash
# The layers, bottom to top: a folder may include its own headers and those of
# the folders below it, never one above (docs/ARCHITECTURE.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
order=(text mime net store calendar mail ui app)
declare -A allowed
below=""
for d in "${order[@]}"; do
  below="$below $d"
  allowed[$d]=$below
done
# The converter library stands beside the program and uses only the reader.
allowed[rhconv]=" text mime rhconv"
# The converter's C call interface: the program loads that library at run time
# and links none of its code.
interface=rhconv/rhconv.h
bad=0
for d in "${!allowed[@]}"; do
  [ -d "$d" ] || continue
  while IFS=: read -r file _ line; do
    inc=${line#*\"}
    inc=${inc%%\"*}
    top=${inc%%/*}
    [ "$inc" = "$interface" ] && continue
    case " ${allowed[$d]} " in
      *" $top "*) ;;
      *) echo "$file includes $inc across the layers ($d may include:${allowed[$d]})"; bad=1 ;;
    esac
  done < <(grep -rnE '^\s*#\s*include\s+"[a-z]+/' "$d" --include='*.h' --include='*.cpp' || true)
done
exit $bad
