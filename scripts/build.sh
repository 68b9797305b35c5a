#!/usr/bin/env bash
# Configures (once) and builds the whole tree.
# Usage: scripts/build.sh [BUILD_DIR [CMAKE_ARGUMENT...]]
#   BUILD_DIR       the build folder (default build/)
#   CMAKE_ARGUMENT  passed to the first configuration of BUILD_DIR, for
#                   example -DKQ_SANITIZE=thread -DCMAKE_CXX_COMPILER=clang++
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build_dir" -j "$(nproc)"
