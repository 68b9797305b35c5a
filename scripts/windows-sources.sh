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

# Debian's source packages come from the same archive as its binary ones.
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
sources=/etc/apt/sources.list.d/kavrinqelt-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Adding Debian's source packages to apt ($sources)"
  . /etc/os-release
  "${sudo_cmd[@]}" tee "$sources" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo_cmd[@]}" apt-get update -qq
fi
work=$dir/sqlite-source
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source --download-only -qq sqlite3 >/dev/null 2>&1) ||
  { echo "windows-sources.sh: apt-get source sqlite3 failed" >&2; exit 1; }
tarball=$(ls "$work"/sqlite3_*.orig.tar.* | grep -v -- '-www' | head -1)
tar -xf "$tarball" -C "$work"
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
mkdir -p "$top/bld"
(cd "$top/bld" && ../configure --quiet >/dev/null && make -s sqlite3.c >/dev/null)
mkdir -p "$dir/sqlite"
cp "$top/bld/sqlite3.c" "$top/bld/sqlite3.h" "$dir/sqlite/"
rm -rf "$work"
echo "SQLite amalgamation made from $(basename "$tarball")"
