#!/usr/bin/env bash
# Cross-builds PostgreSQL's client library libpq (nothing of the server) for
# Windows with mingw-w64, from Debian's own postgresql-15 source of the
# installed libpq-dev's version, so the Windows build has the shared record
# store (--store postgresql://...). Built without TLS, GSSAPI, LDAP,
# readline, zlib, ICU and translations: it speaks plain TCP (and SSPI, which
# Windows has).
# Usage: scripts/build-libpq-windows.sh x86_64|i686
# Installs into /var/cache/kavrinqelt/libpq-windows/KEY/ARCH, where KEY
# hashes the source version, the configure flags and this script's build
# part; a later run with that prefix complete only prints it. The prefix
# holds include/ (libpq-fe.h and the headers it includes) and lib/libpq.a:
# one static archive with libpq and the pieces of PostgreSQL's common and
# port libraries it uses; link it with ws2_32, secur32 and shell32.
# Progress goes to stderr; the last line on stdout is the install prefix.
# scripts/build-windows.sh calls it; a stopped build is continued by the
# next run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arch=${1:?usage: build-libpq-windows.sh x86_64|i686}
case "$arch" in
  x86_64|i686) ;;
  *) echo "build-libpq-windows.sh: the architecture is x86_64 or i686" >&2; exit 2 ;;
esac
cache=/var/cache/kavrinqelt/libpq-windows
say() { echo "build-libpq-windows.sh: $*" >&2; }

scripts/install-deps.sh --libpq-windows >&2

# The Linux build's libpq and this one come from the same source version.
source_package=$(dpkg-query -W -f='${source:Package}' libpq-dev)
version=$(dpkg-query -W -f='${source:Version}' libpq-dev)
host=$arch-w64-mingw32

# --- build part (hashed into the cache key) ---
configure_flags=(
  --host="$host" --without-readline --without-zlib --without-icu --without-openssl
  --without-gssapi --without-ldap --without-pam --without-libxml --without-lz4
  --without-zstd --disable-nls
)
build_libpq() { # BUILD_DIR PREFIX
  local build=$1 prefix=$2
  # Only what libpq needs: the generated headers, the frontend variants of
  # the common and port libraries, and libpq's own objects (not its DLL,
  # nor the DLL's version resource), which a rule added to libpq's Makefile
  # builds and lists.
  local libpq=$build/src/interfaces/libpq objects=() renames
  local rules='kq-objects: $(filter-out $(WIN32RES),$(OBJS))
kq-list-objects: ; @echo $(filter-out $(WIN32RES),$(OBJS))'
  make -C "$build/src/backend" -s generated-headers >&2
  make -C "$build/src/port" -s -j "$(nproc)" pg_config_paths.h libpgport_shlib.a >&2
  make -C "$build/src/common" -s -j "$(nproc)" libpgcommon_shlib.a >&2
  make -C "$libpq" -s -j "$(nproc)" -f Makefile -f <(echo "$rules") kq-objects >&2
  read -r -a objects < <(make -C "$libpq" -s -f Makefile -f <(echo "$rules") kq-list-objects)
  objects=("${objects[@]/#/$libpq/}")
  # One static archive. libpq's threads on Windows go through its own
  # small pthread stand-in (pthread-win32.c), whose functions bear the
  # names of the POSIX ones: renamed here, or they would clash with
  # winpthreads, which the programs link for their own threads.
  renames=$build/pthread-renames.txt
  "$host-nm" -g --defined-only "$libpq/pthread-win32.o" |
    awk '$2 == "T" { n = $3; p = ""; if (n ~ /^_/) { p = "_"; n = substr(n, 2) }
                     print p n, p "kq_pq_" n }' >"$renames"
  mkdir -p "$prefix/lib" "$prefix/include"
  rm -f "$prefix/lib/libpq.a"
  {
    echo "create $prefix/lib/libpq.a"
    printf 'addmod %s\n' "${objects[@]}"
    echo "addlib $build/src/common/libpgcommon_shlib.a"
    echo "addlib $build/src/port/libpgport_shlib.a"
    echo save
    echo end
  } | "$host-ar" -M
  "$host-objcopy" --redefine-syms="$renames" "$prefix/lib/libpq.a"
  "$host-ranlib" "$prefix/lib/libpq.a"
  # The headers a client includes (as Debian's libpq-dev has them).
  local src=$build/../source
  cp "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/interfaces/libpq/libpq-events.h" \
     "$src/src/include/postgres_ext.h" "$src/src/include/pg_config_manual.h" \
     "$build/src/include/pg_config.h" "$build/src/include/pg_config_ext.h" "$prefix/include/"
}
# --- end of build part ---

key=$({
  echo "$source_package $version $host"
  printf '%s\n' "${configure_flags[@]}"
  sed -n '/^# --- build part/,/^# --- end of build part/p' "$repo/scripts/build-libpq-windows.sh"
} | sha256sum | cut -c1-12)
prefix=$cache/$key/$arch
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

# Debian's source package of that version.
dsc=$cache/src/${source_package}_${version#*:}.dsc
[[ -f $dsc ]] || "$repo/scripts/debian-source.sh" "$source_package=$version" "$cache/src"

# A build stopped part way (its work tree configured for the same key)
# continues where it stopped.
work=$cache/work-$arch
start=$(date +%s)
if [[ $(cat "$work/.configured" 2>/dev/null) != "$key" ]]; then
  rm -rf "$work" "$prefix"
  mkdir -p "$work/build"
  say "unpacking $(basename "$dsc")"
  dpkg-source --no-check -x "$dsc" "$work/source" >/dev/null
  say "configuring libpq $version for $arch"
  (cd "$work/build" && ../source/configure --quiet "${configure_flags[@]}" \
     CC="$host-gcc-posix" >/dev/null)
  echo "$key" >"$work/.configured"
else
  say "continuing the build in $work"
fi
say "building"
build_libpq "$work/build" "$prefix"
touch "$prefix/.complete"
rm -rf "$work"
say "built in $(( ($(date +%s) - start) / 60 )) min"
echo "$prefix"
