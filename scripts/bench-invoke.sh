#!/usr/bin/env bash
# parse_sub end to end through tesmir-invoke beside Node's WHATWG URL reader
# over the same links, with peak resident sizes (scripts/bench_invoke.py).
# Build first (scripts/build.sh). Arguments go to the script, e.g.
#   scripts/bench-invoke.sh --rounds 7 --quick
set -euo pipefail
cd "$(dirname "$0")/.."
exec nice python3 scripts/bench_invoke.py "$@"
