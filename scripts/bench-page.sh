#!/usr/bin/env bash
# Measures the page in chromium (renderer CPU at rest, the latency ripple, import,
# restart and search at real sizes) beside references from the same run.
# Build first (scripts/build.sh). Arguments go to ui/bench/page-bench.mjs, e.g.
#   scripts/bench-page.sh --repeat 3 --idle 30 --sizes 5000,20000
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [ ! -f dist/index.html ]; then
  echo "ui/dist is missing: build the page first (scripts/build.sh)" >&2
  exit 2
fi
# The Node.js the page is built with (the machine's, or the one fetched into .toolchains/).
node_bin=$(bash ../scripts/node.sh --bin)
PATH=$node_bin:$PATH exec nice node bench/page-bench.mjs "$@"
