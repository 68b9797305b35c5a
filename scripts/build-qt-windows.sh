#!/usr/bin/env bash
# Cross-builds Qt (Core, Gui, Widgets, Test, the windows platform plugin and
# the windowsvista style) for Windows with mingw-w64, from Debian's qt6-base
# source of exactly the host's Qt version, so the Windows build can have the
# window. The host's moc, rcc and uic serve as the build tools.
# Usage: scripts/build-qt-windows.sh x86_64|i686
# Installs into /var/cache/kavrinqelt/qt-windows/KEY/ARCH, where KEY hashes
# the Qt source version, our patch, the configure flags and this script's
# configure part; a later run with that prefix complete only prints it.
# Progress goes to stderr; the last line on stdout is the install prefix
# (use it as CMAKE_PREFIX_PATH, with QT_HOST_PATH=/usr).
# Neither the Windows build nor CI uses it yet; a stopped build is continued
# by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arch=${1:?usage: build-qt-windows.sh x86_64|i686}
case "$arch" in
  x86_64|i686) ;;
  *) echo "build-qt-windows.sh: the architecture is x86_64 or i686" >&2; exit 2 ;;
esac
cache=/var/cache/kavrinqelt/qt-windows
say() { echo "build-qt-windows.sh: $*" >&2; }

scripts/install-deps.sh --qt-windows >&2

# The host's Qt tools must match the Qt built here exactly.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
upstream=${version%%+*}
upstream=${upstream%%-*}
host_tools_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
if [[ $host_tools_version != "$version" ]]; then
  say "qt6-base-dev is $version but qt6-base-dev-tools is $host_tools_version; install matching versions"
  exit 1
fi

patches=("$repo"/packaging/qt-windows/*.patch)
toolchain=$repo/cmake/mingw-w64-$arch.cmake
host_cmake_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake

# --- configure part (hashed into the cache key) ---
configure_flags=(
  -release -shared
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-libjpeg
  -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -no-freetype
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent
  -no-feature-printsupport
  # Only the windows platform plugin: Debian's tarball lacks the wintab
  # header the direct2d one needs too, and without direct2d Qt 6.4 leaves
  # out the DirectWrite 3 font database its windows plugin refers to (the
  # plugin uses GDI's unless told otherwise).
  -no-feature-direct2d -no-feature-directwrite3
  -qt-host-path /usr
)
configure_qt() { # SOURCE_DIR BUILD_DIR PREFIX
  (cd "$2" && "$1/configure" -prefix "$3" "${configure_flags[@]}" -- \
    -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir") >&2
}
# --- end of configure part ---

key=$({
  echo "$version"
  cat "${patches[@]}" "$toolchain"
  printf '%s\n' "${configure_flags[@]}"
  sed -n '/^# --- configure part/,/^# --- end of configure part/p' "$repo/scripts/build-qt-windows.sh"
} | sha256sum | cut -c1-12)
prefix=$cache/$key/$arch
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

# Debian's source package of that exact version.
dsc=$cache/src/qt6-base_${version#*:}.dsc
if [[ ! -f $dsc ]]; then
  if ! apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $version"; then
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    say "adding a deb-src entry for $suite"
    cat >/etc/apt/sources.list.d/kavrinqelt-deb-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq >&2
  fi
  mkdir -p "$cache/src"
  (cd "$cache/src" && apt-get source --download-only "qt6-base=$version") >&2 || {
    say "Debian's source of qt6-base $version is not available; the host Qt and the source must be the same version"
    exit 1
  }
fi

# A build stopped part way (its work tree configured for the same key)
# continues where it stopped.
work=$cache/work-$arch
start=$(date +%s)
if [[ $(cat "$work/.configured" 2>/dev/null) != "$key" ]]; then
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  say "unpacking $(basename "$dsc")"
  dpkg-source --no-check -x "$dsc" "$work/qtbase" >&2
  if [[ ! -f $work/qtbase/src/3rdparty/wintab/wintab.h ]]; then
    for p in "${patches[@]}"; do
      say "applying $(basename "$p")"
      patch -d "$work/qtbase" -p1 <"$p" >&2
    done
  fi
  mkdir -p "$work/build"
  say "configuring Qt $upstream for $arch into $prefix"
  configure_qt "$work/qtbase" "$work/build" "$prefix"
  echo "$key" >"$work/.configured"
else
  say "continuing the build in $work"
fi
say "building"
nice -n 10 cmake --build "$work/build" -j "$(nproc)" >&2
cmake --install "$work/build" >&2
touch "$prefix/.complete"
rm -rf "$work"
say "built in $(( ($(date +%s) - start) / 60 )) min"
echo "$prefix"
