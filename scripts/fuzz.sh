#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset on their seed corpora:
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target (all of build-fuzz/bin/*_fuzz unless named: json, url, ...) runs
# SECONDS (default 20), reading fuzz/corpus/TARGET and writing what it finds
# new into build-fuzz/runs/TARGET, which later runs go on from. FUZZ_JOBS
# targets run at once (default: half the cores), each niced. A failing input
# is kept as build-fuzz/runs/TARGET-crash-* (or -timeout-, -oom-); the run
# then fails and shows the target's log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
bin=build-fuzz/bin
runs=build-fuzz/runs
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$bin"/*_fuzz; do
    [[ -x $f ]] && targets+=("$(basename "${f%_fuzz}")")
  done
fi
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $bin: build them with 'bash scripts/build.sh fuzz'" >&2
  exit 1
fi
mkdir -p "$runs"

run_one() {
  local t=$1
  mkdir -p "$runs/$t"
  # -timeout: one input may not take 10 s (the readers are linear in time).
  nice "$bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$runs/$t-" "$runs/$t" "fuzz/corpus/$t" >"$runs/$t.log" 2>&1
}

# Runs the targets FUZZ_JOBS at a time; each one's status lands in a file.
pids=()
for t in "${targets[@]}"; do
  [[ -x $bin/${t}_fuzz && -d fuzz/corpus/$t ]] || { echo "unknown fuzz target: $t" >&2; exit 1; }
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  ( run_one "$t"; echo $? >"$runs/$t.status" ) &
  pids+=($!)
done
wait "${pids[@]}" || true

failed=0
passed=0
printf '%-14s %-6s %12s %8s %8s %8s\n' target result execs cov ft corpus
for t in "${targets[@]}"; do
  status=$(cat "$runs/$t.status" 2>/dev/null || echo 1)
  log=$runs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [[ $status != 0 ]]; then result=FAILED; failed=$((failed + 1)); else passed=$((passed + 1)); fi
  printf '%-14s %-6s %12s %8s %8s %8s\n' "$t" "$result" "${execs:--}" "${cov:--}" "${ft:--}" "${corp:--}"
done
echo "fuzz: $passed passed, $failed failed"
if ((failed)); then
  for t in "${targets[@]}"; do
    if [[ $(cat "$runs/$t.status" 2>/dev/null || echo 1) != 0 ]]; then
      echo "== $t: $runs/$t.log (last lines)"
      tail -n 40 "$runs/$t.log"
    fi
  done
  exit 1
fi
