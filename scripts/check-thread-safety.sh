#!/usr/bin/env bash
# Checks the locking annotations (GUARDED_BY, REQUIRES, ... of
# src/base/ThreadAnnotations.h) with clang's thread-safety analysis: compiles
# the core, every library and program but the window, with clang and
# -Wthread-safety -Werror=thread-safety (CMakeLists.txt turns them on under
# clang), in build-thread-safety/. Compiled without optimisation or debug
# information, for speed; nothing is run. Exit code 0 when the core compiles
# without a locking warning, non-zero otherwise (the warnings are printed).
# Usage: scripts/check-thread-safety.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-thread-safety

scripts/install-deps.sh --thread-safety
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DKQ_WITH_GUI=OFF -DKQ_BUILD_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0
fi
# The programs link every core library, so this compiles all of them.
cmake --build "$build_dir" -j "$(nproc)" --target kqinterface kqclient kqcard
# A check that passes only because the flags went missing checks nothing.
if ! grep -q -- '-Werror=thread-safety' "$build_dir/compile_commands.json"; then
  echo "check-thread-safety.sh: the core was compiled without -Werror=thread-safety" >&2
  exit 1
fi
echo "check-thread-safety.sh: the core's locking annotations hold"
