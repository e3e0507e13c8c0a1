#!/usr/bin/env bash
# Installs what is needed, builds the program and the engines sing-box and
# Xray (into build/bin/bin/, beside the program) and starts the desktop
# application. Without the engines (no Go to build them with) the program
# still starts; a connect then fails with the engine's start error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/engines.sh || true
bash scripts/build.sh default >/dev/null
exec build/bin/tesmir "$@"
