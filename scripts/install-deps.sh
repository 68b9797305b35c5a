#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [--screenshots] [--monitoring-screenshot] [--package] [--fuzz] [--sanitize]
#                                [--thread-safety] [--windows] [--wine32]
#                                [--qt-windows] [--libpq-windows] [--wine-window]
#                                [--msi]
#   --screenshots  also what scripts/screenshots.sh needs (Xvfb, ImageMagick)
#   --monitoring-screenshot  also what scripts/monitoring-screenshot.sh
#                  needs (headless Chromium, curl)
#   --package      also what scripts/package.sh needs (dpkg-shlibdeps, file)
#   --fuzz         also what scripts/fuzz.sh needs (clang, its libFuzzer and
#                  sanitizer runtimes, llvm-symbolizer)
#   --sanitize     also what ./test.sh --sanitize needs (clang, its sanitizer
#                  runtimes, llvm-symbolizer for readable reports)
#   --thread-safety  also what scripts/check-thread-safety.sh needs (clang)
#   --windows      also what the Windows cross build and its tests need
#                  (mingw-w64 with POSIX threads, 64-bit Wine, GoogleTest's
#                  sources, what builds the SQLite amalgamation: tcl, xz,
#                  and what unpacks prometheus-cpp's source: dpkg-source)
#   --wine32       also 32-bit Wine, for the i686 build's tests (adds the
#                  i386 architecture; only where the kernel runs 32-bit
#                  programs, see scripts/runs-32bit.sh)
#   --qt-windows   also what scripts/build-qt-windows.sh needs (dpkg-source,
#                  patch, mingw-w64 with POSIX threads, the host's Qt tools)
#   --libpq-windows  also what scripts/build-libpq-windows.sh needs
#                  (dpkg-source, make, perl, mingw-w64 with POSIX threads)
#   --wine-window  also what the windowed Windows build needs under Wine:
#                  Wine's own fonts (copied into the prefix), Xvfb for the
#                  pictures of its screens
#   --msi          also what scripts/build-msi.sh and its check need: wixl
#                  (builds the MSI), msitools (wixl-heat lists the deployed
#                  folder, msibuild and msiinfo finish the package) and
#                  Python (scripts/read-lnk.py reads the Start-menu shortcut)
# systemd is installed for systemd-analyze (the service unit's test) and
# for systemd-journald and journalctl (the system log's test), not to run as
# init; libsystemd-dev for sd_journal_send ([SysOption] SystemLog);
# prometheus: Debian's server and promtool, for the tests that scrape desks
# and check the alerting rules; it is not started as a service.
# help2man makes the manual pages from the programs' --help and --version,
# in every build and in the package.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-wqy-microhei
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  libpcsclite-dev pcscd vsmartcard-vpcd
  prometheus-cpp-dev prometheus
  systemd libsystemd-dev
  help2man
)
for option in "$@"; do
  case "$option" in
    --screenshots) packages+=(xvfb xauth x11-apps imagemagick) ;;
    --monitoring-screenshot) packages+=(chromium curl python3) ;;
    --package) packages+=(dpkg-dev file) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev llvm) ;;
    --sanitize) packages+=(clang libclang-rt-14-dev llvm) ;;
    --thread-safety) packages+=(clang) ;;
    --windows)
      packages+=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64
                 googletest tcl xz-utils dpkg-dev)
      ;;
    --wine32) packages+=(wine32:i386) ;;
    --qt-windows)
      packages+=(dpkg-dev patch perl g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
                 qt6-base-dev-tools)
      ;;
    --libpq-windows)
      packages+=(dpkg-dev make perl gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
                 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686)
      ;;
    --wine-window) packages+=(fonts-wine xvfb xauth) ;;
    --msi) packages+=(wixl msitools python3) ;;
    *) echo "install-deps.sh: unknown option '$option'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    # A minimal Debian has no sudo: say what root must run, and stop.
    {
      echo "Missing packages: ${missing[*]}"
      echo "Not running as root and sudo is not installed. As root, run:"
      echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'"
      echo "then run this again."
    } >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A package of another architecture (name:arch) needs that architecture.
for package in "${missing[@]}"; do
  if [[ $package == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${package#*:}"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "${package#*:}"
  fi
done
# apt_get ARGUMENT...: apt-get, waiting while another package manager (an
# unattended upgrade, another build's install) holds apt's or dpkg's lock:
# up to 15 minutes, saying so; any other failure is final.
apt_get() {
  local errors status deadline=$((SECONDS + 900))
  errors=$(mktemp)
  while :; do
    status=0
    # Installing waits for dpkg's lock itself (a minute at a time); apt-get
    # update fails at once when the package lists are locked.
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$errors" || status=$?
    if [[ $status -eq 0 ]] || ! grep -qE 'Could not get lock|Unable to acquire' "$errors" ||
       ((SECONDS >= deadline)); then
      cat "$errors" >&2
      rm -f "$errors"
      [[ $status -ne 0 && $SECONDS -ge $deadline ]] &&
        echo "install-deps.sh: gave up waiting 15 minutes for another package manager; run this again once it is done" >&2
      return "$status"
    fi
    echo "install-deps.sh: another package manager holds apt's lock; waiting (at most $(((deadline - SECONDS + 59) / 60)) more minutes)" >&2
    sleep 10
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
