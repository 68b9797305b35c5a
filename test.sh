#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# Usage: ./test.sh [--sanitize address|thread | --windows [--window [ARCH]]]
#                  [CTEST_ARGUMENT...]
#   --sanitize address  the whole tree with AddressSanitizer, LeakSanitizer and
#                       UBSan, in build-asan/
#   --sanitize thread   the whole tree with clang's ThreadSanitizer and its
#                       locking analysis (-Wthread-safety), in build-tsan/
#   --windows           cross-builds for Windows with mingw-w64, x86_64 in
#                       build-windows-x86_64/ and i686 in build-windows-i686/,
#                       runs the core suite of each under Wine, and has each
#                       width's kqinterface.exe serve a write and a read to
#                       the Linux kqclient (built in build/ when missing); the
#                       i686 build only runs where the kernel runs 32-bit
#                       programs (it then installs 32-bit Wine)
#   --windows --window [ARCH]
#                       the same with the operator window for ARCH (x86_64 or
#                       i686; both when none is named), in
#                       build-windows-ARCH-window/: Qt for Windows is built
#                       first when not cached (scripts/build-qt-windows.sh,
#                       10 to 25 minutes per width), the GUI tests run too,
#                       and the serve check runs the deployed folder
#                       kqinterface-ARCH/ with nothing else on Wine's path;
#                       then that width's MSI is built
#                       (scripts/build-msi.sh) and installed, upgraded and
#                       removed under Wine in a fresh prefix of its own
#                       (scripts/windows-msi-check.sh); the other width is
#                       built and tested headless
# With --sanitize, a report from any test or from any program a test starts
# fails the run; the reports are printed at the end (suppressions of reports
# inside other projects' libraries: sanitizers/).
set -euo pipefail
cd "$(dirname "$0")"

if [[ "${1:-}" == --windows ]]; then
  shift
  window_options=()  # as given, for the run under a virtual display
  window_arches=()
  if [[ "${1:-}" == --window ]]; then
    shift
    case "${1:-}" in
      x86_64|i686) window_options=(--window "$1") window_arches=("$1"); shift ;;
      *) window_options=(--window) window_arches=(i686 x86_64) ;;
    esac
  fi
  windowed() { [[ " ${window_arches[*]} " == *" $1 "* ]]; }
  arches=(x86_64)
  deps=(--windows)
  [[ ${#window_arches[@]} -gt 0 ]] && deps+=(--wine-window --msi)
  if scripts/runs-32bit.sh; then
    arches+=(i686)
    scripts/install-deps.sh "${deps[@]}" --wine32
  else
    scripts/install-deps.sh "${deps[@]}"
    echo "test.sh: this kernel runs no 32-bit programs: the i686 build is built, not run"
  fi
  # The window draws on an X display under Wine: a virtual one for the
  # whole run, so that Wine's own processes use it too.
  if [[ ${#window_arches[@]} -gt 0 && -z ${DISPLAY:-} ]]; then
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
      "$0" --windows "${window_options[@]}" "$@"
  fi
  declare -A build_dirs
  for arch in i686 x86_64; do
    if windowed "$arch"; then
      build_dirs[$arch]=$(scripts/build-windows.sh "$arch" --window | tail -n 1)
    else
      build_dirs[$arch]=$(scripts/build-windows.sh "$arch" | tail -n 1)
    fi
  done
  # A Wine prefix of the build's own, made once.
  export WINEPREFIX=$PWD/${build_dirs[x86_64]}/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  scripts/wine-prefix.sh
  # A Windows process of our own keeps Wine's system processes up for the
  # whole run (started by a test instead, they would inherit that test's
  # output pipes and hold them open after it ended). It reads commands from
  # a pipe this script holds, so it ends with the script.
  # The tests start once it has answered.
  keep_alive_output=$WINEPREFIX/keep-alive.txt
  rm -f "$keep_alive_output"
  exec {keep_alive}> >(wine cmd.exe >"$keep_alive_output" 2>&1)
  trap 'exec {keep_alive}>&-; wineserver --kill >/dev/null 2>&1 || true' EXIT
  echo "echo keep-alive on %OS%" >&"$keep_alive"  # answers "keep-alive on Windows_NT"
  for ((tenths = 0; tenths < 600; ++tenths)); do
    grep -q "keep-alive on Windows_NT" "$keep_alive_output" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q "keep-alive on Windows_NT" "$keep_alive_output" 2>/dev/null; then
    echo "test.sh: Wine did not start within a minute" >&2
    exit 1
  fi
  # One prefix for both widths: with 32-bit Wine, it runs the i686 programs
  # too.
  status=0
  for arch in "${arches[@]}"; do
    echo "test.sh: the core suite of the $arch build under Wine"
    ctest --test-dir "${build_dirs[$arch]}" --output-on-failure -j "$(nproc)" "$@" || status=1
  done
  [[ -x build/kqclient && -x build/kqcard ]] || scripts/build.sh build
  port=28883
  for arch in "${arches[@]}"; do
    scripts/windows-serve-check.sh "${build_dirs[$arch]}" "$((port++))" || status=1
  done
  # The MSI of each windowed width; those that run here are installed,
  # upgraded and removed under Wine (each in a Wine prefix of its own).
  for arch in "${window_arches[@]}"; do
    if [[ " ${arches[*]} " == *" $arch "* ]]; then
      scripts/windows-msi-check.sh "${build_dirs[$arch]}" "$port" || status=1
      port=$((port + 2))
    else
      scripts/build-msi.sh "$arch" --build-dir "${build_dirs[$arch]}" || status=1
    fi
  done
  exit "$status"
fi

sanitize=
case "${1:-}" in
  --sanitize) sanitize=${2:-}; shift; [[ $# -gt 0 ]] && shift ;;
  --sanitize=*) sanitize=${1#--sanitize=}; shift ;;
esac

build_dir=build
cmake_args=()
case "$sanitize" in
  "") ;;
  address) build_dir=build-asan; cmake_args=(-DKQ_SANITIZE=address) ;;
  thread)
    build_dir=build-tsan
    cmake_args=(-DKQ_SANITIZE=thread -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    ;;
  *) echo "test.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac

if [[ -z "$sanitize" ]]; then
  scripts/install-deps.sh
else
  scripts/install-deps.sh --sanitize
  # Every process writes its reports to reports/<tool>.<pid> instead of
  # standard error, so that a report from a server or tool started by a test
  # is seen even when the test ignores that program's output and exit code.
  reports=$PWD/$build_dir/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  supp=$PWD/sanitizers
  if [[ "$sanitize" == address ]]; then
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  else
    export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan"
  fi
  print_reports() {
    local status=$?
    if compgen -G "$reports/*" >/dev/null; then
      for report in "$reports"/*; do
        echo "==== sanitizer report $report"
        cat "$report"
      done
      echo "test.sh: $(ls "$reports" | wc -l) sanitizer report(s) in $reports" >&2
      [[ $status -eq 0 ]] && status=1
    fi
    exit "$status"
  }
  trap print_reports EXIT
fi

scripts/build.sh "$build_dir" "${cmake_args[@]}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
