#!/usr/bin/env bash
# Makes the README's pictures of the operator window and its dialogs:
# builds kqscreenshots and runs it under a virtual X server (xvfb-run), which
# writes docs/screenshots/*.png from the real widgets.
# Environment: BUILD_DIR (default build), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}

scripts/install-deps.sh --screenshots
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target kqscreenshots -j "${JOBS:-$(nproc)}"

mkdir -p docs/screenshots
xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
  "$build_dir/kqscreenshots" docs/screenshots
