#!/usr/bin/env bash
# Makes docs/images/prometheus-graph.png: Prometheus's own graph page showing
# a desk's request rate. Starts a member desk on the simulated reader with
# its metrics endpoint and Debian's Prometheus scraping it every second, both
# on loopback in a temporary directory, sends requests at a rate that rises
# and falls for a few minutes, then takes the picture with headless Chromium.
# Usage: scripts/monitoring-screenshot.sh [MINUTES]   (default 4)
# Environment: BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-4}
build_dir=${BUILD_DIR:-build}
scripts/install-deps.sh --monitoring-screenshot
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target kqinterface kqclient kqcard -j "$(nproc)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free TCP port on loopback, from the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
request_port=$(free_port)
metrics_port=$(free_port)
prometheus_port=$(free_port)

mkdir -p "$work/desk"
printf '[SysOption]\r\nMemberPortNo=%s\r\n' "$request_port" >"$work/desk/Option.ini"
"$build_dir/kqcard" new "$work/desk/SimCard.mfd" >/dev/null
"$build_dir/kqinterface" --headless --data-dir "$work/desk" --reader sim \
  --metrics-listen "127.0.0.1:$metrics_port" >"$work/desk.out" 2>&1 &
pids+=($!)

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: kqinterface
    static_configs:
      - targets: ['127.0.0.1:$metrics_port']
        labels:
          desk: front-desk-1
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" --log.level=warn 2>"$work/prometheus.err" &
pids+=($!)
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$prometheus_port/-/ready" >/dev/null && break
  sleep 0.2
done

# Requests: a member write, then reads; the pause between them rises and
# falls, so the graph has a shape.
"$build_dir/kqclient" --port "$request_port" write 8001 >/dev/null
end=$((SECONDS + minutes * 60))
while ((SECONDS < end)); do
  phase=$(((SECONDS / 20) % 6))
  for _ in $(seq $((5 + phase * 4))); do
    "$build_dir/kqclient" --port "$request_port" read >/dev/null || true
  done
  sleep 1
done

query='sum by (type, result) (rate(kq_requests_total[30s]))'
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$query")
url="http://127.0.0.1:$prometheus_port/graph?g0.expr=$encoded&g0.tab=0&g0.range_input=${minutes}m"
mkdir -p docs/images
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
  --window-size=1280,800 --virtual-time-budget=10000 \
  --screenshot="$PWD/docs/images/prometheus-graph.png" "$url" 2>"$work/chromium.err"
echo "docs/images/prometheus-graph.png"
