#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with AddressSanitizer, UBSan and
# LeakSanitizer) in build-fuzz/ and runs each for SECONDS, one after the other.
#
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
#   TARGET  fuzz_xml, fuzz_ini, fuzz_member_handler, fuzz_doorlock_handler,
#           fuzz_police_handler (default: all of them, in that order)
#
# Each target starts from its working corpus build-fuzz/fuzz-corpus/TARGET,
# which keeps what earlier runs found and gets the seeds of fuzz/corpus/TARGET
# copied in (the seeds themselves are never written to), with the dictionary
# fuzz/kavrinqelt.dict. A crash, leak, sanitizer report, failed check or
# time-out (10 s for one input, confirmed by running that input again on its
# own) fails the target: its reproducer is saved under
# build-fuzz/fuzz-artifacts/TARGET/ and its output in
# build-fuzz/fuzz-logs/TARGET.log. Replay one with
#   build-fuzz/fuzz/TARGET build-fuzz/fuzz-artifacts/TARGET/crash-...
# Exit code 0 when every target ran clean, 1 when any failed, 2 for bad usage.
set -euo pipefail

usage() {
  sed -n '5,7p' "$0" >&2
  exit 2
}

all_targets=(fuzz_xml fuzz_ini fuzz_member_handler fuzz_doorlock_handler fuzz_police_handler)
[[ $# -ge 1 && "$1" =~ ^[1-9][0-9]*$ ]] || usage
seconds=$1
shift
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "fuzz.sh: no target '$target'" >&2; usage; }
done

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
"$root/scripts/install-deps.sh" --fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKQ_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

# The targets' own files (logs, card, Client.db) live in memory when possible.
scratch_base=/dev/shm
[[ -d $scratch_base && -w $scratch_base ]] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/kq-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export KQ_FUZZ_SCRATCH=$scratch

symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The longest input worth trying: a request line may be 16384 bytes.
max_len() {
  case "$1" in
    fuzz_ini) echo 8192 ;;
    fuzz_police_handler) echo 16384 ;;
    *) echo 16400 ;;
  esac
}

declare -A executions status
failed=0
mkdir -p "$build/fuzz-logs"
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$artifacts"
  for seed in "$root/fuzz/corpus/$target"/*; do
    [[ -e "$corpus/$(basename "$seed")" ]] || cp "$seed" "$corpus/"
  done
  echo "=== $target: ${seconds} s"
  : >"$log"
  remaining=$seconds
  runs=0
  code=0
  while ((remaining > 0)); do
    started=$SECONDS
    run_log=$(mktemp)
    set +e
    "$build/fuzz/$target" "$corpus" \
      -max_total_time="$remaining" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
      -max_len="$(max_len "$target")" -dict="$root/fuzz/kavrinqelt.dict" \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$run_log" 2>&1
    code=$?
    set -e
    cat "$run_log" >>"$log"
    runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$run_log" | tail -n 1 | grep . || echo 0)))
    remaining=$((remaining - (SECONDS - started)))
    # The time limit is wall-clock time, so a machine busy with other work can
    # make an input look slow: it is run again on its own, and only a second
    # time-out counts. Otherwise fuzzing goes on for the time that is left.
    unit=$(sed -n 's/.*Test unit written to //p' "$run_log" | tail -n 1)
    rm -f "$run_log"
    if [[ $code -ne 0 && $unit == */timeout-* ]] &&
      "$build/fuzz/$target" -timeout=10 "$unit" >>"$log" 2>&1; then
      echo "    time-out not reproduced when run alone (a busy machine): $unit" | tee -a "$log"
      mv "$unit" "$unit.not-reproduced"
      code=0
      continue
    fi
    break
  done
  executions[$target]=$runs
  # Sanitizer reports and failed checks count even if the process ended well.
  if [[ $code -ne 0 ]] || grep -qE '^==[0-9]+==ERROR|runtime error:|==kq-fuzz== CHECK FAILED' "$log"; then
    failed=1
    status[$target]=FAILED
    echo "!!! $target FAILED (exit code $code); output: $log"
    grep -E '^==[0-9]+==ERROR|runtime error:|CHECK FAILED|ALARM|Test unit written to' "$log" |
      head -n 8 | sed 's/^/    /'
    reproducer=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    echo "    reproducer: ${reproducer:-none written (see the log)}"
  else
    status[$target]=ok
  fi
done

echo
echo "Executions per target (${seconds} s each):"
for target in "${targets[@]}"; do
  printf '  %-24s %12s  %s\n' "$target" "${executions[$target]:-?}" "${status[$target]}"
done
exit "$failed"
