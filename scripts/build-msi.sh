#!/usr/bin/env bash
# Builds the Windows Installer package of the windowed Windows build with
# wixl (msitools) from packaging/msi/kqinterface.wxs and a fragment listing
# the deployed folder, made afresh by wixl-heat on every build (the folder's
# DLLs, platforms/, styles/ and translations/ are never listed by hand).
# Usage: scripts/build-msi.sh x86_64|i686 [--version VERSION] [--build-dir DIR]
#                            [--out-dir DIR]
#   --version    the product version, major.minor.build[.revision] (default:
#                CMake's project version of the build); Windows Installer
#                compares only the first three fields when upgrading
#   --build-dir  the windowed build folder (default build-windows-ARCH-window),
#                whose kqinterface-ARCH/ (scripts/build-windows.sh ARCH
#                --window) is packaged
#   --out-dir    the folder the package is written to (default BUILD_DIR)
# Writes OUT_DIR/KavrinQelt-VERSION-ARCH.msi; the last line on standard
# output is its path.
# wixl 0.101 has no element for a component's condition, a permanent
# component, a same-version upgrade or folder permissions: those are set in
# the built package with msibuild (see finish_package below).
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: build-msi.sh x86_64|i686 [--version VERSION] [--build-dir DIR] [--out-dir DIR]"
arch=${1:?$usage}
shift
case "$arch" in
  x86_64) wixl_arch=x64 win64=yes ;;
  i686) wixl_arch=x86 win64=no ;;
  *) echo "build-msi.sh: the architecture is x86_64 or i686" >&2; exit 2 ;;
esac
version=
build_dir=build-windows-$arch-window
out_dir=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --version) version=${2:?$usage}; shift 2 ;;
    --build-dir) build_dir=${2:?$usage}; shift 2 ;;
    --out-dir) out_dir=${2:?$usage}; shift 2 ;;
    *) echo "build-msi.sh: unknown argument '$1'; $usage" >&2; exit 2 ;;
  esac
done
for tool in wixl wixl-heat msibuild msiinfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-msi.sh: $tool is missing: scripts/install-deps.sh --msi installs it" >&2
    exit 1
  fi
done
deployed=kqinterface-$arch
if [[ ! -f $build_dir/$deployed/kqinterface.exe ]]; then
  echo "build-msi.sh: $build_dir/$deployed/kqinterface.exe is missing: run scripts/build-windows.sh $arch --window first" >&2
  exit 1
fi
if [[ -z $version ]]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
fi
if [[ -z $version ]]; then
  version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fi
# Windows Installer's limits: major and minor below 256, build below 65536.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)(\.[0-9]+)?$ ]] ||
   ((BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 || BASH_REMATCH[3] > 65535)); then
  echo "build-msi.sh: '$version' is not a Windows Installer version (major.minor.build, at most 255.255.65535)" >&2
  exit 2
fi

wxs=$PWD/packaging/msi/kqinterface.wxs
msi=KavrinQelt-$version-$arch.msi
work=$build_dir/msi
rm -rf "$work"
mkdir -p "$work"

# The deployed folder but the program itself, which the package's own
# components hold (it is the service's program too). Ids and component GUIDs
# come from the files' paths, so they stay the same from version to version.
(cd "$build_dir" && find "$deployed" -type f | LC_ALL=C sort) |
  wixl-heat --var var.SourceDir -p "$deployed/" -x kqinterface.exe \
    --directory-ref INSTALLDIR --component-group DeployedFiles --win64 >"$work/files.wxs"

# wixl 0.101 takes source files only relative to the folder it runs in.
(cd "$build_dir" && wixl -a "$wixl_arch" -D Arch="$arch" -D Win64="$win64" -D Version="$version" \
   -D SourceDir="$deployed" -o "msi/$msi" "$wxs" msi/files.wxs) 2> >(grep -v 'unimplemented$' >&2)

# What wixl cannot say, set in the package's tables.
finish_package() {
  local package=$1 upgrade_code
  upgrade_code=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
  [[ -n $upgrade_code ]] || { echo "build-msi.sh: no UpgradeCode in $package" >&2; return 1; }
  # The program with the service, or without it: exactly one is installed.
  msibuild "$package" -q "UPDATE Component SET Condition = 'SERVICE = \"1\"' WHERE Component = 'ServiceExe'"
  msibuild "$package" -q "UPDATE Component SET Condition = 'NOT (SERVICE = \"1\")' WHERE Component = 'ProgramExe'"
  # The data directory is never removed (msidbComponentAttributesPermanent,
  # 16, beside msidbComponentAttributes64bit, 256, for x86_64).
  local permanent=16
  [[ $win64 == yes ]] && permanent=$((16 | 256))
  msibuild "$package" -q "UPDATE Component SET Attributes = $permanent WHERE Component = 'DataDir'"
  # The public properties reach the installing service whoever installs.
  local secure
  secure=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^SecureCustomProperties\t//p')
  msibuild "$package" -q "UPDATE Property SET Value = '$secure;INSTALLDIR;DATADIR;SERVICE;ARGS' WHERE Property = 'SecureCustomProperties'"
  # A rebuild of the same version replaces the installed one instead of
  # installing beside it (the version range includes its maximum).
  msibuild "$package" -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
  msibuild "$package" -q "INSERT INTO Upgrade (UpgradeCode, VersionMin, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade_code', '', '$version', 513, 'WIX_UPGRADE_DETECTED')"
  # Operators (the local group Users) may change, add and delete files in
  # the data directory; SYSTEM (the service) and administrators have full
  # control. Windows Installer 5.0 applies this when it creates the folder.
  printf '%s\t%s\t%s\t%s\t%s\n' \
    MsiLockPermissionsEx LockObject Table SDDL Condition \
    s72 s72 s32 s0 S255 >"$work/MsiLockPermissionsEx.idt"
  printf '%s\t%s\n' MsiLockPermissionsEx MsiLockPermissionsEx >>"$work/MsiLockPermissionsEx.idt"
  printf '%s\t%s\t%s\t%s\t\n' DataDirAccess DATADIR CreateFolder \
    'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)' >>"$work/MsiLockPermissionsEx.idt"
  msibuild "$package" -i "$work/MsiLockPermissionsEx.idt"
}
finish_package "$work/$msi"
out_dir=${out_dir:-$build_dir}
mkdir -p "$out_dir"
mv "$work/$msi" "$out_dir/$msi"
echo "$out_dir/$msi"
