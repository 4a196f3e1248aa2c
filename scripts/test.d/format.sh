#!/usr/bin/env bash
# Every C++ file of the tree follows .clang-format (scripts/check-format.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/deps.sh checks)"; exit 1; }
exec bash "$root/scripts/check-format.sh"
