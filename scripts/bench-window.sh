#!/usr/bin/env bash
# The real window's first paint, memory and idle CPU beside a minimal WebKitGTK
# window, under Xvfb with a private home (scripts/bench_window.py says what is
# measured). Build first (scripts/build.sh). Options go to the script, e.g.
#   scripts/bench-window.sh --rendering both --idle 60
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 scripts/bench_window.py build/bin "$@"
