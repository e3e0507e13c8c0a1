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
for preset in default asan; do
  stage "$preset"
  bash scripts/build.sh "$preset"
  # The browser and desktop end-to-end tests share the machine with every
  # other suite; a test that fails is run once more before it counts.
  ctest --preset "$preset" -j"$(nproc)" --repeat until-pass:2
done
stage "win (under wine64)"
bash scripts/test-win.sh
stage tsan
bash scripts/build.sh tsan
# No second try here: a race that shows once is a race.
ctest --preset tsan -j"$(nproc)"
stage fuzz
bash scripts/build.sh fuzz
bash scripts/fuzz.sh 20
stage done
