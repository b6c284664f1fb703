#!/usr/bin/env bash
# Formats the tracked C++ sources with the root .clang-format. Usage: scripts/format.sh [--check]
# (--check changes nothing and fails when a file is not formatted).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/setup.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
