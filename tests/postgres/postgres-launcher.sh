#!/usr/bin/env bash
# PostgreSQL servers for the Windows suite under Wine.
#
# The PostgreSQL tests need a real server they can stop and start again in
# the middle of a test. Under Wine the Windows test process cannot run the
# Linux server itself: Wine 8.0 does start a Linux program from
# CreateProcess, but hands back no process handle or id to wait on or stop,
# and gives it none of the standard handles asked for. So a Linux-side
# launcher runs the servers: a PostgreSQL server of its own (the ctest
# fixture postgres_launcher starts it before the tests and stops it after),
# to which a test connects with libpq like any client and, as its
# superuser, has a command of this script run (COPY ... FROM PROGRAM; its
# output comes back as rows). Each test process thus still gets a cluster
# and server of its own, as on Linux, on the port it reserved; pg_ctl waits
# for the start and the stop.
#
# Usage: postgres-launcher.sh start STATE_DIR   the fixture's set-up: starts
#                                               the launcher server, writes
#                                               STATE_DIR/launcher.txt (its
#                                               port, then this script's copy)
#        postgres-launcher.sh stop STATE_DIR    the fixture's clean-up: stops
#                                               every server, removes the
#                                               clusters
#        launcher.sh init|start|stop|remove NAME [PORT]
#                                               run by the launcher server for a
#                                               test: the cluster NAME beside
#                                               the script; output ends in "ok"
#                                               or "failed"
set -uo pipefail
bin=/usr/lib/postgresql/15/bin
admin=kqadmin

# --- the commands the launcher server runs, as the server's user ---
cluster_command() {
  local command=$1 name=${2:-} port=${3:-}
  local root
  root=$(cd "$(dirname "$0")" && pwd)
  [[ $name =~ ^[A-Za-z0-9_-]+$ ]] || { echo "bad cluster name '$name'"; return 1; }
  local dir=$root/$name
  case "$command" in
    init)
      rm -rf "$dir" && mkdir -p "$dir" &&
        "$bin/initdb" -D "$dir/data" -U "$admin" -A trust -E UTF8 --no-locale --no-sync \
          --no-instructions
      ;;
    start)
      [[ $port =~ ^[0-9]+$ ]] || { echo "bad port '$port'"; return 1; }
      # The settings of the Linux tests' servers.
      "$bin/pg_ctl" start -D "$dir/data" -l "$dir/log" -w -t 30 -o \
        "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c shared_buffers=16MB -c max_connections=30" ||
        { tail -n 20 "$dir/log"; return 1; }
      ;;
    stop) "$bin/pg_ctl" stop -D "$dir/data" -m fast -w -t 30 ;;
    remove)
      [[ -f $dir/data/postmaster.pid ]] && "$bin/pg_ctl" stop -D "$dir/data" -m immediate -w
      rm -rf "$dir"
      ;;
    *) echo "unknown command '$command'"; return 1 ;;
  esac
}

# --- the fixture, as the user running ctest ---
as_server_user() {
  if [[ $(id -u) -eq 0 ]]; then
    # initdb refuses root: the clusters belong to the package's system user.
    setpriv --reuid=postgres --regid=postgres --init-groups -- "$@"
  else
    "$@"
  fi
}

# Runs a cluster command of the copy ROOT/launcher.sh as the server's user;
# its output goes to ROOT/NAME.log, and it fails unless it ends in "ok".
launch() { # ROOT COMMAND NAME [PORT]
  local root=$1
  shift
  as_server_user "$root/launcher.sh" "$@" >"$root/$2.log" 2>&1
  [[ $(tail -n 1 "$root/$2.log") == ok ]]
}

stop_all() { # ROOT
  local pidfile
  for pidfile in "$1"/*/data/postmaster.pid; do
    [[ -f $pidfile ]] && as_server_user "$bin/pg_ctl" stop -D "$(dirname "$pidfile")" -m fast -w -t 30 >/dev/null
  done
  rm -rf "$1"
}

fixture() {
  local action=$1 state=$2
  mkdir -p "$state"
  local root
  root=$(sed -n 2p "$state/launcher.txt" 2>/dev/null)
  root=${root%/launcher.sh}
  # Whatever an earlier run left (a run stopped before its clean-up).
  [[ -n $root && -d $root ]] && stop_all "$root"
  rm -f "$state/launcher.txt"
  [[ $action == stop ]] && return 0

  if [[ ! -x $bin/initdb || ! -x $bin/pg_ctl ]]; then
    echo "postgres-launcher.sh: PostgreSQL 15 is not installed (scripts/install-deps.sh installs it)" >&2
    return 1
  fi
  # Outside the checkout, which the server's user may not be able to enter.
  root=$(mktemp -d /tmp/kq-postgres-launcher.XXXXXX) || return 1
  chmod 755 "$root"
  cp "$0" "$root/launcher.sh"
  chmod 755 "$root/launcher.sh"
  [[ $(id -u) -eq 0 ]] && chown postgres:postgres "$root"
  launch "$root" init launcher || { cat "$root/launcher.log" >&2; rm -rf "$root"; return 1; }
  # A port below Linux's range of ephemeral ports, where the tests' own
  # reserved ports (bound to port 0) never lie; another one when taken.
  local attempt port
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 10000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # something listens there
    if launch "$root" start launcher "$port"; then
      printf '%s\n%s\n' "$port" "$root/launcher.sh" >"$state/launcher.txt"
      echo "postgres-launcher.sh: the launcher server listens on 127.0.0.1:$port"
      return 0
    fi
  done
  cat "$root/launcher.log" >&2
  stop_all "$root"
  return 1
}

case "${1:-}" in
  init|start|stop|remove)
    if [[ ${2:-} == /* ]]; then  # a folder: the fixture (cluster names hold no /)
      fixture "$1" "$2"
    else
      # Tabs and backslashes would be read as columns and escapes by COPY.
      if output=$(cluster_command "$@" 2>&1); then status=ok; else status=failed; fi
      printf '%s\n%s\n' "$output" "$status" | tr '\t\\' '  '
      exit 0
    fi
    ;;
  *) echo "usage: postgres-launcher.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
