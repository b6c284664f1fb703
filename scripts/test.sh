#!/usr/bin/env bash
# Builds Jog and runs its tests.
# Usage: scripts/test.sh [--arch arm64 | --platform android] [build-dir] [extra cmake args...]
# Without an option: every suite, natively, in build.
# --arch arm64: cross-builds for 64-bit ARM (cmake/aarch64-linux-gnu.cmake) into build-arm64 and
#   runs the suites under qemu-user-static, less the tests named in tests/emulator/excluded.txt.
#   It says first what it installs and changes on the host (JOG_SETUP_DRY_RUN=1: only that), and
#   unregisters the emulator's binfmt entry (and unmounts binfmt_misc) it registered at the end.
# --platform android: the device flavour (JOG_PLATFORM=android, against Debian's builds of
#   Android's liblog, libcutils and libbacktrace) into build-android, and its jogsim check.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=""
case "${1:-}" in
  --arch | --platform)
    flavour="${2:-}"
    if [ "$1 $flavour" != "--arch arm64" ] && [ "$1 $flavour" != "--platform android" ]; then
      echo "test.sh: $1 ${2:-} is not known: --arch arm64 or --platform android" >&2
      exit 2
    fi
    shift 2
    ;;
esac

# Tests crash processes on purpose (jogsim's crash modes, the crash hook's children): no cores.
ulimit -c 0

# JOG_JOBS caps the parallel jobs on a machine shared with other builds.
jobs="${JOG_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
case "$flavour" in
  "")
    bash scripts/setup.sh
    build="${1:-build}"
    shift || true
    # Tests and benchmarks are switched on explicitly: a build folder first configured by
    # scripts/jogsim.sh has them cached off, and ctest would then pass with no tests at all.
    cmake -S . -B "$build" -DJOG_BUILD_TESTS=ON -DJOG_BUILD_BENCH=ON "$@"
    ;;
  arm64)
    build="${1:-build-arm64}"
    mkdir -p "$build"
    # What the set-up registers for this run only (the emulator's binfmt entry, the binfmt_misc
    # mount) is undone when the run ends, however it ends; the packages and the architecture stay
    # (setup.sh says how to remove them).
    state="$build/arm64-setup-registered.txt"
    : >"$state"
    undo_arm64() {
      sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      while read -r what path; do
        case "$what" in
          binfmt-entry) $sudo sh -c "echo -1 > $path" && echo "test.sh: unregistered $path" ;;
          binfmt-mount) $sudo umount "$path" && echo "test.sh: unmounted binfmt_misc from $path" ;;
        esac
      done < <(tac "$state")
      rm -f "$state"
    }
    trap undo_arm64 EXIT
    JOG_SETUP_STATE="$state" bash scripts/setup.sh arm64
    shift || true
    # Benchmarks and fuzz targets measure or search on the host; under emulation they would only
    # cost build and run time.
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DJOG_BUILD_TESTS=ON -DJOG_BUILD_BENCH=OFF -DJOG_BUILD_FUZZ=OFF "$@"
    ;;
  android)
    bash scripts/setup.sh android
    build="${1:-build-android}"
    shift || true
    cmake -S . -B "$build" -DJOG_PLATFORM=android "$@"
    ;;
esac
cmake --build "$build" -j "$jobs"

# The emulator's exclusion list: a full test name a line, its reason after '#'.
excluded=""
if [ "$flavour" = "arm64" ]; then
  excluded="$(sed -e 's/#.*//' -e 's/[[:space:]]//g' tests/emulator/excluded.txt | grep -v '^$' |
    sed 's/[.]/[.]/g; s/.*/^&$/' | paste -sd '|' || true)"
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
  ${excluded:+--exclude-regex "$excluded"}
# Under the emulator a test that skips hides what it would check: the set-up installs what each
# needs, so a skip is a failure of the set-up.
if [ "$flavour" = "arm64" ]; then
  skipped="$(grep -h '^\[  SKIPPED \] [A-Za-z]' "$build/Testing/Temporary/LastTest.log" | sort -u || true)"
  if [ -n "$skipped" ]; then
    echo "test.sh: tests skipped under the emulator:" >&2
    echo "$skipped" >&2
    exit 1
  fi
  echo "test.sh: no test skipped under the emulator"
fi
