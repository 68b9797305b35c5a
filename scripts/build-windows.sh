#!/usr/bin/env bash
# Cross-builds the server, its tools and the core tests for Windows with
# mingw-w64, statically linked, in build-windows-ARCH/.
# Usage: scripts/build-windows.sh x86_64|i686 [CMAKE_ARGUMENT...]
#   CMAKE_ARGUMENT  passed to the first configuration, for example
#                   -DKQ_VENDOR_CALLING_CONVENTION=cdecl
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: build-windows.sh x86_64|i686}
shift
case "$arch" in
  x86_64|i686) ;;
  *) echo "build-windows.sh: the architecture is x86_64 or i686" >&2; exit 2 ;;
esac
deps=build-windows-sources
scripts/windows-sources.sh "$deps"
build_dir=build-windows-$arch
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$arch.cmake -DKQ_WITH_GUI=OFF \
    -DKQ_SQLITE_SOURCE_DIR="$PWD/$deps/sqlite" -DKQ_ASIO_INCLUDE_DIR="$PWD/$deps/asio" \
    -DKQ_GOOGLETEST_SOURCE_DIR=/usr/src/googletest "$@"
fi
cmake --build "$build_dir" -j "$(nproc)"
