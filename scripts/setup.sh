#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and benchmark Jog.
set -euo pipefail

# Usage: scripts/setup.sh [build]. With "build", only what building the library and the tools
# needs (the main job); without, also what the tests, benchmarks and fuzz targets need.
packages=(cmake g++ make pkg-config)
packages+=(libre2-dev)  # the watchdog's key-module search
packages+=(libdw-dev)  # the host unwinders name frames with elfutils' libdw
if [ "${1:-}" != "build" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev libfmt-dev)
  packages+=(lnav)  # the log-format test
  # clang and its sanitizer runtimes build the fuzz targets (scripts/fuzz.sh).
  packages+=(clang libclang-rt-14-dev)
  packages+=(clang-format)  # the layout check (scripts/format.sh --check)
  # jogview: its tests parse the trace JSON, and render the HTML report headless.
  packages+=(nlohmann-json3-dev chromium)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# jogview's trace JSON import test: speedscope from npm (node ships npm); the test skips without.
if [ "${1:-}" != "build" ] && command -v npm >/dev/null && [ ! -e "$(npm root -g)/speedscope/package.json" ]; then npm install -g --silent speedscope@1 || echo "setup: speedscope could not be installed" >&2; fi
