#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/<name>_fuzz.cpp) with clang in build-fuzz and runs each for
# the given number of seconds (default 60) from its seed corpus fuzz/corpus/<name>/. Inputs the
# fuzzer finds go to build-fuzz/corpus/<name>/, never into the repository; a crashing input is
# kept as build-fuzz/artifacts/<name>-crash-* and fails the script.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

seconds="${1:-60}"
build=build-fuzz
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DJOG_BUILD_FUZZ=ON -DJOG_BUILD_TESTS=OFF \
  -DJOG_BUILD_BENCH=OFF -DJOG_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# A small quarantine: the key-module target keeps freed memory otherwise, about 1 GB a minute.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
for src in fuzz/*_fuzz.cpp; do
  target="$(basename "$src" .cpp)"
  name="${target%_fuzz}"
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $target: ${seconds} s"
  # -timeout: an input that takes this long counts as a hang, which is a failure too.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" "${seeds[@]}"
done
echo "fuzz: every target ran ${seconds} s without a crash"
