#!/usr/bin/env bash
# Starts the kqinterface.exe of one Windows build under Wine with the
# simulated reader and a blank card, and has the Linux kqclient write a card
# number and read it back, as a hotel system on another machine would. A
# windowed build's deployed folder (kqinterface-ARCH/) is run, with nothing
# else on Wine's path, so a DLL missing from it fails the check.
# Usage: scripts/windows-serve-check.sh BUILD_DIR PORT
#   BUILD_DIR  build-windows-x86_64, build-windows-i686-window, ...
# Needs the Linux build's kqclient and kqcard in build/, and WINEPREFIX set
# to a prefix that is up (test.sh --windows keeps one up).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: windows-serve-check.sh BUILD_DIR PORT}
port=${2:?usage: windows-serve-check.sh BUILD_DIR PORT}
arch=$(basename "$build_dir")
exe=$build_dir/kqinterface.exe
deployed=$(compgen -G "$build_dir/kqinterface-*/kqinterface.exe" || true)
[[ -n $deployed ]] && exe=$deployed
data=$build_dir/serve-check
card_no=88776655

rm -rf "$data"
mkdir -p "$data"
build/kqcard new "$data/SimCard.mfd" >/dev/null
printf '[SysOption]\r\nMemberPortNo=%s\r\n' "$port" >"$data/Option.ini"

env -u WINEPATH wine "$exe" --headless --reader sim --data-dir "$(winepath -w "$data")" \
  >"$data/stdout.txt" 2>&1 &
server=$!
stop_server() {
  kill -INT "$server" 2>/dev/null || true
  for ((tenths = 0; tenths < 100; ++tenths)); do
    kill -0 "$server" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$server" 2>/dev/null || true
}
trap stop_server EXIT

fail() {
  echo "windows-serve-check.sh: $arch: $*" >&2
  echo "--- server output:" >&2
  cat "$data/stdout.txt" >&2 || true
  exit 1
}

# Up once it answers (2: no answer yet); Wine may take a while to start it.
for ((tries = 0; ; ++tries)); do
  status=0
  build/kqclient --port "$port" read >/dev/null 2>&1 || status=$?
  [[ $status -ne 2 ]] && break
  kill -0 "$server" 2>/dev/null || fail "kqinterface.exe ended before answering"
  ((tries < 600)) || fail "no answer on port $port within a minute"
  sleep 0.1
done

written=$(build/kqclient --port "$port" write "$card_no") || fail "write failed: $written"
[[ $written == *"<ResultCode>200</ResultCode>"*"<CardNo>$card_no</CardNo>"* ]] ||
  fail "unexpected write response: $written"
read_back=$(build/kqclient --port "$port" read) || fail "read failed: $read_back"
[[ $read_back == *"<ResultCode>200</ResultCode>"*"<CardNo>$card_no</CardNo>"* ]] ||
  fail "unexpected read response: $read_back"
echo "windows-serve-check.sh: $arch: $exe wrote and read card $card_no for the Linux kqclient"
