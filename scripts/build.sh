#!/usr/bin/env bash
# Configures and builds one preset (default unless named). Warnings are errors
# only when TESMIR_WERROR=ON is in the environment (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
werror=${TESMIR_WERROR:-OFF}
# A tree configured as wanted is left to the build, which reconfigures it when
# a CMakeLists.txt changes; so a build with nothing to do writes nothing.
dir=build
[[ $preset == default ]] || dir=build-$preset
if [[ ! -f $dir/build.ninja || CMakePresets.json -nt $dir/CMakeCache.txt ]] ||
  ! grep -qx "TESMIR_WERROR:[A-Z]*=$werror" "$dir/CMakeCache.txt"; then
  cmake --preset "$preset" -DTESMIR_WERROR="$werror" >/dev/null
fi
cmake --build --preset "$preset"
