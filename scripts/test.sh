#!/usr/bin/env bash
# Builds Jog and runs every test suite. Usage: scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build="${1:-build}"
shift || true
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
