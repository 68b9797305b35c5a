#!/usr/bin/env bash
# Downloads a Debian source package (its .dsc and tarballs, unpacked by
# nobody) into a folder, adding the Debian archive's source lists to apt
# first when apt has none or does not know that version.
# Usage: scripts/debian-source.sh PACKAGE[=VERSION] DIR
# Exits 1, saying why, when the source cannot be had.
set -euo pipefail
wanted=${1:?usage: debian-source.sh PACKAGE[=VERSION] DIR}
dir=${2:?usage: debian-source.sh PACKAGE[=VERSION] DIR}
package=${wanted%%=*}
version=
[[ $wanted == *=* ]] && version=${wanted#*=}

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
known() {
  if [[ -n $version ]]; then
    apt-cache showsrc "$package" 2>/dev/null | grep -qx "Version: $version"
  else
    grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/
  fi
}
if ! known; then
  sources=/etc/apt/sources.list.d/kavrinqelt-deb-src.sources
  echo "debian-source.sh: adding Debian's source packages to apt ($sources)" >&2
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  "${sudo_cmd[@]}" tee "$sources" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo_cmd[@]}" apt-get update -qq >&2
fi
mkdir -p "$dir"
(cd "$dir" && apt-get source --download-only -qq "$wanted") >&2 || {
  echo "debian-source.sh: Debian's source of $wanted is not available" >&2
  exit 1
}
