#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and benchmark Jog.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev libfmt-dev)
packages+=(libre2-dev)  # the watchdog's key-module search
packages+=(lnav)  # the log-format test
packages+=(libdw-dev)  # the host unwinders name frames with elfutils' libdw
# clang and its sanitizer runtimes build the fuzz targets (scripts/fuzz.sh).
packages+=(clang libclang-rt-14-dev)
# jogview: its tests parse the trace JSON, and render the HTML report headless.
packages+=(nlohmann-json3-dev chromium)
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
