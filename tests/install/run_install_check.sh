#!/bin/sh
# Installs the build tree into a fresh prefix, then builds and runs an outside program against
# it twice: through find_package(Jog) and through pkg-config, the second as the README says (the
# run finds the libraries through the rpath, without LD_LIBRARY_PATH). Then runs the installed
# jogsim and checks the installed lnav format is there.
# Arguments: build dir, source dir of the outside program, C++ compiler, extra compile flags.
set -eu
build=$1
src=$2
cxx=$3
flags=${4:-}

work=$(mktemp -d /tmp/jog_install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

pcfile=$(find "$prefix" -name jog.pc | head -n 1)
[ -n "$pcfile" ] || { echo "jog.pc not installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pcfile")")

echo "== find_package"
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/jog_install_check"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# -std=c++14 stands in for a compiler whose default is older than C++17 (clang 14): the flags
# of jog.pc, which come after it, must bring what the headers need.
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++14 $flags "$src/main.cpp" -o "$work/pc-check" $(pkg-config --cflags --libs jog) \
  -Wl,-rpath,"$(pkg-config --variable=libdir jog)"
env -u LD_LIBRARY_PATH "$work/pc-check"

echo "== installed jogsim and lnav format"
env -u LD_LIBRARY_PATH "$prefix/bin/jogsim" --version | grep -q '^jogsim [0-9]' \
  || { echo "installed jogsim does not run" >&2; exit 1; }
[ -f "$prefix/share/jog/lnav/jog_log.json" ] || { echo "lnav format not installed" >&2; exit 1; }
