#!/usr/bin/env bash
# The page's costs in chromium (ui/bench/page.mjs says what is measured), from
# the built page in ui/dist (build first: scripts/build.sh). Options go to the
# script, e.g.  scripts/bench-page.sh --idle 30 --only cpu,search
set -euo pipefail
cd "$(dirname "$0")/../ui"
exec node bench/page.mjs "$@"
