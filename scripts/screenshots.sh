#!/usr/bin/env bash
# Makes the README's pictures of the operator window and its dialogs:
# builds kqscreenshots and runs it under a virtual X server (xvfb-run), which
# writes the pictures from the real widgets.
# Usage: scripts/screenshots.sh [--windows]
#   (default)  the Linux build's, into docs/screenshots/
#   --windows  the windowed x86_64 Windows build's under Wine (its windows
#              platform plugin and Vista style), into docs/screenshots/windows/
# Environment: BUILD_DIR (default build; Linux only), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
xvfb=(xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96")

if [[ "${1:-}" == --windows ]]; then
  scripts/install-deps.sh --screenshots --windows --wine-window
  build_dir=$(scripts/build-windows.sh x86_64 --window | tail -n 1)
  export WINEPREFIX=$PWD/$build_dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  scripts/wine-prefix.sh
  mkdir -p docs/screenshots/windows
  "${xvfb[@]}" "$build_dir/wine-with-dlls" "$build_dir/kqscreenshots.exe" \
    "Z:$PWD/docs/screenshots/windows"
  exit
fi

build_dir=${BUILD_DIR:-build}
scripts/install-deps.sh --screenshots
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target kqscreenshots -j "${JOBS:-$(nproc)}"

mkdir -p docs/screenshots
"${xvfb[@]}" "$build_dir/kqscreenshots" docs/screenshots
