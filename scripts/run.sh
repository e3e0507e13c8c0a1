#!/usr/bin/env bash
# Installs what is needed, builds the program and starts the desktop
# application. The engines sing-box and xray go into build/bin/bin/, beside
# the program; without them a connect fails with the engine's start error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh default >/dev/null
exec build/bin/tesmir "$@"
