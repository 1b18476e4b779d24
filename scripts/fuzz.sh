#!/usr/bin/env bash
# Runs one fuzz target for a given time: scripts/fuzz.sh TARGET SECONDS
#
# Needs `make fuzz` first. The target starts from its seeds and past findings
# (tests/fuzz/TARGET/) and the corpus it grew in earlier runs
# (build/fuzz/corpus/TARGET/). After a fault (a sanitizer report, a timeout
# or the memory limit) the input is left in build/fuzz/findings/TARGET/ with
# its report beside it (.log), and the run goes on until the time is up. The
# executions of all runs are summed at the end.
#
# Environment: FUZZ_EXECS (stop after this many executions as well),
# FUZZ_TIMEOUT (seconds per input, default 25), FUZZ_MAX_LEN
# (bytes, default 16384), FUZZ_RSS_MB (memory limit, default 2048).
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_DIR:-$root/build/fuzz}
exe=$build/fuzz/corvantile_fuzz_$target
if [ ! -x "$exe" ]; then
  echo "no fuzz target $exe (run make fuzz)" >&2
  exit 2
fi
data=$root/tests/fuzz/$target
corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
rss=${FUZZ_RSS_MB:-2048}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:handle_abort=1:max_allocation_size_mb=$((rss / 2)):hard_rss_limit_mb=$rss:malloc_context_size=20"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
dict=()
[ -f "$data/dict" ] && dict=("-dict=$data/dict")
stats=$findings/.execs
total=0
runs=0
end=$((SECONDS + seconds))
limit=${FUZZ_EXECS:-0}
while [ $SECONDS -lt $end ]; do
  left=$((end - SECONDS))
  runs_arg=()
  if [ "$limit" -gt 0 ]; then
    [ $total -ge "$limit" ] && break
    runs_arg=("-runs=$((limit - total))")
  fi
  log=$findings/.run.log
  rm -f "$stats"
  "$exe" "${dict[@]}" -max_len="${FUZZ_MAX_LEN:-16384}" -timeout="${FUZZ_TIMEOUT:-25}" \
    -max_total_time="$left" "${runs_arg[@]}" -artifacts="$findings" -stats="$stats" \
    "$corpus" "$data/seeds" "$data/crashes" 2>"$log"
  status=$?
  runs=$((runs + 1))
  [ -f "$stats" ] && total=$((total + $(cat "$stats")))
  if [ $status -ne 0 ]; then
    found=$(grep -o 'input written to [^ ]*' "$log" | tail -1 | cut -d' ' -f4)
    if [ -z "$found" ]; then
      echo "run ended with status $status, see $log" >&2
      tail -20 "$log" >&2
      break
    fi
    cp "$log" "$found.log"
    # An input of the grown corpus that fails (a slow one under a busy
    # machine) would fail every restart: it leaves the corpus.
    rm -f "$corpus/${found##*-}"
    echo "finding: $found ($(grep -m1 -E 'ERROR|runtime error|timeout' "$log" | head -c 160))"
  fi
done
echo "$target: $total executions in $runs run(s), $(ls "$findings" | grep -vc '\.log$') finding(s) in $findings"
