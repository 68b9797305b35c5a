#!/usr/bin/env bash
# Prepares the other projects' sources a Windows cross build compiles itself,
# since Debian's libraries are Linux ones: the SQLite amalgamation, built
# from Debian's own sqlite3 source package; prometheus-cpp, Debian's source
# package of the installed prometheus-cpp-dev's version (DIR/prometheus-cpp,
# made again when that version changes); and a folder holding only asio's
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

# prometheus-cpp: the Linux build's version, from Debian's source package
# (unpacked with Debian's patches applied).
prometheus_version=$(dpkg-query -W -f='${source:Version}' prometheus-cpp-dev 2>/dev/null) || {
  echo "windows-sources.sh: prometheus-cpp-dev is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
}
if [[ $(cat "$dir/prometheus-cpp/.debian-version" 2>/dev/null) != "$prometheus_version" ]]; then
  work=$dir/prometheus-cpp-source
  rm -rf "$work" "$dir/prometheus-cpp"
  mkdir -p "$work"
  "$(dirname "$0")/debian-source.sh" "prometheus-cpp=$prometheus_version" "$work"
  dpkg-source --no-check -x "$work"/prometheus-cpp_*.dsc "$work/unpacked" >/dev/null
  mv "$work/unpacked" "$dir/prometheus-cpp"
  echo "$prometheus_version" >"$dir/prometheus-cpp/.debian-version"
  rm -rf "$work"
  echo "prometheus-cpp source $prometheus_version unpacked"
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
