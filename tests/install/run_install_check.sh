#!/bin/sh
# Installs the build tree into a fresh prefix, then builds and runs an outside program against
# it twice: through find_package(Jog) and through pkg-config.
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
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$src/main.cpp" -o "$work/pc-check" $(pkg-config --cflags --libs jog)
LD_LIBRARY_PATH="$libdir" "$work/pc-check"
