#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server with the simulated
# reader on data/ (a window when a display is present, headless otherwise).
# Extra arguments are passed on to kqinterface.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
mkdir -p data
[[ -f data/SimCard.mfd ]] || build/kqcard new data/SimCard.mfd
args=(--data-dir "$PWD/data" --reader sim)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  args+=(--headless)
fi
exec build/kqinterface "${args[@]}" "$@"
