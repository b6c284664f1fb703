#!/usr/bin/env bash
# Builds Jog and runs every test suite. Usage: scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build="${1:-build}"
shift || true
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
# Tests and benchmarks are switched on explicitly: a build folder first configured by
# scripts/jogsim.sh has them cached off, and ctest would then pass with no tests at all.
cmake -S . -B "$build" -DJOG_BUILD_TESTS=ON -DJOG_BUILD_BENCH=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
