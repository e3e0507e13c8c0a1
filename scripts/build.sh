#!/usr/bin/env bash
# Configures and builds one preset (default unless named). Warnings are errors
# only when TESMIR_WERROR=ON is in the environment (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" -DTESMIR_WERROR="${TESMIR_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset"
