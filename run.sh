#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on data/ (a window
# when a display is present, headless otherwise). In member-card mode it adds
# the simulated reader unless --reader is given. Extra arguments are passed on
# to kqinterface.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
mkdir -p data
[[ -f data/SimCard.mfd ]] || build/kqcard new data/SimCard.mfd
args=(--data-dir "$PWD/data")
# The reader options belong to member-card mode only; other modes refuse them.
mode=member reader_given=
for ((i = 1; i <= $#; ++i)); do
  case "${!i}" in
    --mode) next=$((i + 1)); mode=${!next:-} ;;
    --mode=*) mode=${!i#--mode=} ;;
    --reader | --reader=*) reader_given=1 ;;
  esac
done
if [[ "$mode" == member && -z "$reader_given" ]]; then
  args+=(--reader sim)
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  args+=(--headless)
fi
exec build/kqinterface "${args[@]}" "$@"
