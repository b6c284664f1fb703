#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and benchmark Jog.
set -euo pipefail

# Usage: scripts/setup.sh [build|arm64|android]. With "build", only what building the library and
# the tools needs (the main job); without, also what the tests, benchmarks and fuzz targets need.
# "arm64" adds the cross build and its emulator (scripts/test.sh --arch arm64), "android" the
# device flavour's libraries (cmake -DJOG_PLATFORM=android).
mode="${1:-}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(cmake g++ make pkg-config)
packages+=(libre2-dev)  # the watchdog's key-module search
packages+=(libdw-dev)  # the host unwinders name frames with elfutils' libdw
packages+=(libunwind-dev)  # the crash handler unwinds the faulting thread with libunwind
if [ "$mode" != "build" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev libfmt-dev)
  packages+=(lnav)  # the log-format test
  packages+=(libc6-dbg)  # the crash-frames test names C library frames from debug files by build id
  packages+=(libstdc++6-12-dbg)  # the back-trace test names libstdc++ frames from its debug build
  # clang and its sanitizer runtimes build the fuzz targets (scripts/fuzz.sh).
  packages+=(clang libclang-rt-14-dev)
  packages+=(clang-format)  # the layout check (scripts/format.sh --check)
  # jogview: its tests parse the trace JSON, and render the HTML report headless.
  packages+=(nlohmann-json3-dev chromium)
fi

# JOG_SETUP_STATE names a file where the arm64 set-up notes what it registered for the run, so
# scripts/test.sh can undo it at the end.
state="${JOG_SETUP_STATE:-/dev/null}"
if [ "$mode" = "arm64" ]; then
  packages+=(g++-aarch64-linux-gnu qemu-user-static)
  packages+=(libre2-dev:arm64 libdw-dev:arm64 libunwind-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)
  # The back-trace test names libstdc++ frames with the arm64 debug build of libstdc++.
  packages+=(libstdc++6-12-dbg:arm64)
  echo "setup arm64: the cross build needs these packages (installed when missing):"
  echo "  ${packages[*]}"
  echo "setup arm64: for the run it registers qemu-aarch64 with binfmt_misc (and mounts"
  echo "  binfmt_misc when it is not), which scripts/test.sh undoes when the run ends"
  # The arm64 -dev packages install beside the host's through multiarch.
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup arm64: adds the arm64 architecture to dpkg (dpkg --add-architecture arm64). A"
    echo "  multiarch library must be of the same version for both architectures: apt may"
    echo "  upgrade host packages (libc6, libssl3, zlib1g, ...) to the arm64 versions' level, which"
    echo "  changes the host's libraries (and so its back traces). It stays after the run; undo"
    echo "  with: apt-get purge '.*:arm64' && dpkg --remove-architecture arm64"
    [ -z "${JOG_SETUP_DRY_RUN:-}" ] || exit 0
    $sudo dpkg --add-architecture arm64
    $sudo apt-get update -qq  # the arm64 lists, before apt is asked what it would change
  fi
elif [ "$mode" = "android" ]; then
  # Debian's builds of Android's own liblog, libcutils and libbacktrace (the Android 10 API).
  packages+=(android-liblog-dev android-libcutils-dev android-libbacktrace-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$mode" = "arm64" ] && [ ${#missing[@]} -gt 0 ]; then
  echo "setup arm64: to install: ${missing[*]}"
  # What apt would change on the host beside them, said before it does.
  upgraded="$(apt-get install -s -qq "${missing[@]}" 2>/dev/null | awk '/^Inst .*\[/ {print $2}' |
    grep -v ':arm64$' | paste -sd ' ' || true)"
  [ -z "$upgraded" ] || echo "setup arm64: host packages apt upgrades with them: $upgraded"
  [ -z "${JOG_SETUP_DRY_RUN:-}" ] || exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# A dry run has said what it would do: it changes nothing, whatever is installed already.
[ "$mode" != "arm64" ] || [ -z "${JOG_SETUP_DRY_RUN:-}" ] || exit 0
if [ "$mode" = "arm64" ]; then
  # Tests start children (jogsim, the install check's program) by exec: the kernel hands arm64
  # programs to the emulator through binfmt_misc. The package's entry has the F flag (the
  # emulator is opened now, so it also serves other mount namespaces) and P (argv[0] is kept).
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    echo "setup arm64: mounts binfmt_misc on $binfmt for the run"
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
    echo "binfmt-mount $binfmt" >>"$state"
  fi
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    echo "setup arm64: registers qemu-aarch64 with binfmt_misc for the run"
    $sudo sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register"
    echo "binfmt-entry $binfmt/qemu-aarch64" >>"$state"
  fi
fi
# jogview's trace JSON import test: speedscope from npm (node ships npm); the test skips without.
if [ "${1:-}" != "build" ] && command -v npm >/dev/null && [ ! -e "$(npm root -g)/speedscope/package.json" ]; then npm install -g --silent speedscope@1 || echo "setup: speedscope could not be installed" >&2; fi
# jogview's rows test and benchmark query them with DuckDB's node package; the test skips without
# node. The version is pinned: its releases are prerelease-tagged, which a range would not match.
if [ "${1:-}" != "build" ] && command -v npm >/dev/null && [ ! -e "$(npm root -g)/@duckdb/node-api/package.json" ]; then npm install -g --silent @duckdb/node-api@1.5.6-r.1 || echo "setup: @duckdb/node-api could not be installed" >&2; fi
