#!/usr/bin/env bash
# What is run before a release, beside CI (.ci/run): the whole suite under
# ThreadSanitizer, and both Windows widths with the operator window, their
# GUI suites under Wine (i686 where the kernel runs 32-bit programs), both
# MSIs installed, upgraded and removed, and one width's package replaced by
# the other's. Qt for Windows is built first for each width where it is not
# cached (10 to 25 minutes each on two cores).
# Usage: scripts/release-check.sh
# Exit status 0 when every part passed; each part runs even when an earlier
# one failed, and the failed ones are named at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
part() {
  echo "release-check.sh: $* (at $((SECONDS / 60)) min)"
  "$@" || failed+=("$*")
}
part ./test.sh --sanitize thread
part ./test.sh --windows --window
if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'release-check.sh: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "release-check.sh: every part passed in $((SECONDS / 60)) min"
