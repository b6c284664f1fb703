#!/usr/bin/env bash
# Builds Jog and runs the camera-pipeline simulator with its host defaults (mode 2, log files in
# ./cam_jog). Extra arguments go to jogsim, e.g. scripts/jogsim.sh --hang P2StreamingNode
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build

jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build -DJOG_BUILD_TESTS=OFF -DJOG_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$jobs" --target jogsim jogview
exec ./build/tools/jogsim "$@"
