#!/usr/bin/env bash
# Cross-builds the server, its tools and the core tests for Windows with
# mingw-w64.
# Usage: scripts/build-windows.sh x86_64|i686 [--window] [CMAKE_ARGUMENT...]
#   (default)       headless, statically linked, in build-windows-ARCH/
#                   (libpq for the PostgreSQL record store comes from
#                   scripts/build-libpq-windows.sh, built first when not
#                   cached; prometheus-cpp's core is compiled from the source
#                   scripts/windows-sources.sh unpacks; both kinds link
#                   them statically)
#   --window        with the operator window, in build-windows-ARCH-window/:
#                   Qt for Windows comes from scripts/build-qt-windows.sh
#                   (built first when not cached, about 20 minutes per
#                   width), the GUI tests are built too, and
#                   kqinterface-ARCH/ in that folder holds the program with
#                   every DLL and Qt plugin it needs, ready to copy to a PC
#   CMAKE_ARGUMENT  passed to the first configuration, for example
#                   -DKQ_VENDOR_CALLING_CONVENTION=cdecl
# The last line on standard output is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: build-windows.sh x86_64|i686 [--window]}
shift
case "$arch" in
  x86_64|i686) ;;
  *) echo "build-windows.sh: the architecture is x86_64 or i686" >&2; exit 2 ;;
esac
window=false
if [[ "${1:-}" == --window ]]; then
  window=true
  shift
fi
deps=build-windows-sources
scripts/windows-sources.sh "$deps" >&2
# libpq for the shared record store, linked statically (built first when not
# cached, a few minutes per width).
libpq=$(scripts/build-libpq-windows.sh "$arch" | tail -n 1)
postgresql_args=(-DKQ_WITH_POSTGRESQL:BOOL=ON -DPostgreSQL_INCLUDE_DIR:PATH="$libpq/include"
                 -DPostgreSQL_LIBRARY:FILEPATH="$libpq/lib/libpq.a")
# prometheus-cpp's core for the metrics, compiled from its source
# (scripts/windows-sources.sh unpacks it).
prometheus_args=(-DKQ_PROMETHEUS_SOURCE_DIR:PATH="$PWD/$deps/prometheus-cpp")
cmake_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$arch.cmake -DKQ_WITH_GUI=OFF)
build_dir=build-windows-$arch
if $window; then
  qt=$(scripts/build-qt-windows.sh "$arch" | tail -n 1)
  # Qt's toolchain file finds Qt and its host tools (moc, rcc, uic: the
  # host's own, of the same version), then loads ours.
  cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake"
              -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$arch.cmake"
              -DKQ_WITH_GUI=ON)
  build_dir=build-windows-$arch-window
  # Qt built with other flags lies under another prefix: configure afresh.
  if [[ -f $build_dir/CMakeCache.txt ]] &&
     ! grep -q "^CMAKE_TOOLCHAIN_FILE:.*=$qt/" "$build_dir/CMakeCache.txt"; then
    rm -rf "$build_dir"
  fi
fi
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" \
    -DKQ_SQLITE_SOURCE_DIR="$PWD/$deps/sqlite" -DKQ_ASIO_INCLUDE_DIR="$PWD/$deps/asio" \
    -DKQ_GOOGLETEST_SOURCE_DIR=/usr/src/googletest "${postgresql_args[@]}" \
    "${prometheus_args[@]}" "$@" >&2
elif ! grep -qx "PostgreSQL_LIBRARY:FILEPATH=$libpq/lib/libpq.a" "$build_dir/CMakeCache.txt" ||
     ! grep -qx "KQ_WITH_POSTGRESQL:BOOL=ON" "$build_dir/CMakeCache.txt" ||
     ! grep -qx "KQ_PROMETHEUS_SOURCE_DIR:PATH=$PWD/$deps/prometheus-cpp" \
       "$build_dir/CMakeCache.txt"; then
  # A folder configured before libpq was built, or with another build of it,
  # or before prometheus-cpp's source was there.
  cmake "$build_dir" "${postgresql_args[@]}" "${prometheus_args[@]}" >&2
fi
cmake --build "$build_dir" -j "$(nproc)" >&2
echo "$build_dir"
