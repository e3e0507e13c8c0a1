#!/usr/bin/env bash
# Installs what is needed, builds both presets and runs every test under both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
for preset in default asan; do
  echo "== $preset =="
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j"$(nproc)"
done
