#!/usr/bin/env bash
# Builds the Debian package kavrinqelt-interface into build-pkg/ and prints
# the path of the .deb. Installs what is missing first (install-deps.sh
# --package). Prefix /usr: the unit runs /usr/bin/kqinterface and reads
# /etc/default/kqinterface.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package

build="build-pkg"
# Progress goes to standard error, the .deb path alone to standard output.
# Only what the package holds: the tests and benchmarks are not configured.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKQ_BUILD_TESTS=OFF >&2
# The package holds the manual pages: help2man must be there (install-deps.sh
# installs it), or the build would quietly make none.
command -v help2man >/dev/null || {
  echo "package.sh: help2man is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
}
cmake --build "$build" -j "$(nproc)" --target kqinterface kqclient kqcard man_pages >&2
# cpack reports "CPack: - package: PATH generated."
if ! log=$(cd "$build" && cpack --config CPackConfig.cmake -G DEB 2>&1); then
  echo "$log" >&2
  exit 1
fi
echo "$log" >&2
deb=$(echo "$log" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
[[ -n "$deb" && -f "$deb" ]] || { echo "package.sh: cpack made no .deb" >&2; exit 1; }
echo "$deb"
