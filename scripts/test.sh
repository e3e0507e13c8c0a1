#!/usr/bin/env bash
# Installs what is needed, builds both presets and runs every test under both;
# then the Windows build's suites under wine64, the suites without a display
# under ThreadSanitizer, and every fuzz target for a short while on its seed
# corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESMIR_WERROR=ON
# Each stage says when it starts, with the minutes since the start.
stage() { echo "== $1 (at $((SECONDS / 60)) min) =="; }
stage deps
bash scripts/deps.sh
# The real engines for the engine suites; without them those suites skip
# (under CI they fail), and everything else still runs.
stage engines
bash scripts/engines.sh || true
# The real-window and browser suites wait on a web process that shares the
# machine: a test of theirs that fails is run once more before it counts, and
# each one that needed it is named. Every other test fails on its first failure.
windowed='^(e2e|browser)$'
for preset in default asan; do
  stage "$preset"
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j"$(nproc)" -LE "$windowed"
  dir=build
  [[ $preset == default ]] || dir=build-$preset
  failed_log=$dir/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed_log"
  if ! ctest --preset "$preset" -j"$(nproc)" -L "$windowed" --no-tests=ignore; then
    # No list of failed tests: ctest itself failed, and nothing is run again.
    [[ -s $failed_log ]] || exit 1
    mapfile -t retried < <(cut -d: -f2- "$failed_log")
    status=0
    ctest --preset "$preset" -j"$(nproc)" -L "$windowed" --rerun-failed || status=$?
    for name in "${retried[@]}"; do
      if [[ $status -eq 0 ]] || ! cut -d: -f2- "$failed_log" | grep -qxF "$name"; then
        echo "retried: $name (passed on its second try)"
      else
        echo "retried: $name (failed again)"
      fi
    done
    [[ $status -eq 0 ]] || exit "$status"
  fi
done
stage "win (under wine64)"
bash scripts/test-win.sh
stage tsan
bash scripts/build.sh tsan
# No second try here: a race that shows once is a race.
ctest --preset tsan -j"$(nproc)"
stage fuzz
bash scripts/build.sh fuzz
# Nothing else runs now: one target a core.
FUZZ_JOBS=$(nproc) bash scripts/fuzz.sh 20
stage done
