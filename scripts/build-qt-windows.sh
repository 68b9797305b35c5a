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
# scripts/build-windows.sh ARCH --window calls it; a stopped build is
# continued by the next run.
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
  -qt-zlib -qt-pcre -qt-libpng -no-freetype
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent
  -no-feature-printsupport
  # What the window and its tests do not use, left out so that a build
  # without the cache fits in CI: no text shaping library (everything the
  # window shows is text the GBK code page can hold: Chinese, Latin, Greek,
  # Cyrillic, none of which needs shaping; the font engine maps the
  # characters), ...
  -no-harfbuzz
  # ... Core classes nothing here uses, ...
  -no-feature-sharedmemory -no-feature-systemsemaphore -no-feature-process
  -no-feature-filesystemwatcher -no-feature-mimetype -no-feature-future
  -no-feature-commandlineparser -no-feature-timezone
  -no-feature-hijricalendar -no-feature-islamiccivilcalendar
  -no-feature-jalalicalendar
  -no-feature-sortfilterproxymodel -no-feature-identityproxymodel
  -no-feature-transposeproxymodel -no-feature-concatenatetablesproxymodel
  # ... Gui's document writers, readers and formats, ...
  -no-feature-pdf -no-feature-textodfwriter -no-feature-textmarkdownreader
  -no-feature-textmarkdownwriter -no-feature-movie -no-feature-gif
  -no-feature-ico -no-feature-imageformat_bmp -no-feature-imageformat_ppm
  -no-feature-imageformat_xbm -no-feature-tabletevent
  -no-feature-sessionmanager -no-feature-systemtrayicon
  -no-feature-undocommand -no-feature-undostack -no-feature-undogroup
  # ... and the widgets, dialogs and styles the window has none of (Windows
  # draws it in the windowsvista style, so no fusion and no style sheets;
  # that style refers to QCommandLinkButton, QDockWidget, QInputDialog,
  # QTabWidget, QTableView and QTreeView, which stay).
  -no-feature-graphicsview -no-feature-graphicseffect -no-feature-mdiarea
  -no-feature-calendarwidget -no-feature-datetimeedit -no-feature-wizard
  -no-feature-undoview -no-feature-filedialog -no-feature-filesystemmodel
  -no-feature-fontdialog -no-feature-colordialog -no-feature-errormessage
  -no-feature-progressdialog -no-feature-fontcombobox -no-feature-columnview
  -no-feature-tablewidget -no-feature-treewidget -no-feature-dial
  -no-feature-lcdnumber -no-feature-splashscreen -no-feature-keysequenceedit
  -no-feature-syntaxhighlighter -no-feature-textbrowser -no-feature-scroller
  -no-feature-toolbox -no-feature-whatsthis
  -no-feature-gestures -no-feature-style-stylesheet -no-feature-style-fusion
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
# (The host Qt and the source must be the same version.)
[[ -f $dsc ]] || "$repo/scripts/debian-source.sh" "qt6-base=$version" "$cache/src"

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
