#!/usr/bin/env bash
# Prepares the other projects' sources a Windows cross build compiles itself,
# since Debian's libraries are Linux ones: the SQLite amalgamation, built
# from Debian's own sqlite3 source package, and a folder holding only asio's
# headers (the system's include folder would bring glibc's with it).
# GoogleTest's sources come with the googletest package (/usr/src/googletest).
# Usage: scripts/windows-sources.sh DIR   (prints nothing when DIR is ready)
set -euo pipefail
dir=${1:?usage: windows-sources.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [[ ! -e "$dir/asio/asio.hpp" ]]; then
  mkdir -p "$dir/asio"
  ln -sfn /usr/include/asio.hpp "$dir/asio/asio.hpp"
  ln -sfn /usr/include/asio "$dir/asio/asio"
fi

[[ -f "$dir/sqlite/sqlite3.c" && -f "$dir/sqlite/sqlite3.h" ]] && exit 0

work=$dir/sqlite-source
rm -rf "$work"
mkdir -p "$work"
"$(dirname "$0")/debian-source.sh" sqlite3 "$work"
tarball=$(ls "$work"/sqlite3_*.orig.tar.* | grep -v -- '-www' | head -1)
tar -xf "$tarball" -C "$work"
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
mkdir -p "$top/bld"
(cd "$top/bld" && ../configure --quiet >/dev/null && make -s sqlite3.c >/dev/null)
mkdir -p "$dir/sqlite"
cp "$top/bld/sqlite3.c" "$top/bld/sqlite3.h" "$dir/sqlite/"
rm -rf "$work"
echo "SQLite amalgamation made from $(basename "$tarball")"
