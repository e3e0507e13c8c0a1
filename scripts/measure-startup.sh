#!/usr/bin/env bash
# Measures the desktop application: launch to the page's first paint, resident
# memory after start, CPU use while idle for a minute. Runs under Xvfb with a
# private home, using build/bin/tesmir (build first: scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/bin/tesmir}
idle=${IDLE_SECONDS:-60}
exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 scripts/measure_startup.py "$(realpath "$program")" "$idle"
