#!/usr/bin/env bash
# The Windows build made here (the win preset) and its tests under wine64.
# The wine prefix lives in the build folder. The wine server and the prefix's
# services are started here, before the tests, with their output in files:
# they keep whatever they inherit open, so a pipe of ctest's would never end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh win
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
# Wine turns Windows file names into Unix ones in the locale's character set:
# in the C locale the tests' Cyrillic folders cannot be made at all.
if [[ "$(locale charmap 2>/dev/null)" != UTF-8 ]]; then export LC_ALL=C.UTF-8; fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
logs=build-win/wine-logs
mkdir -p "$logs"
# Already running for this prefix is fine.
"$server" -p >"$logs/wineserver.log" 2>&1 || true
trap '"$server" -k >/dev/null 2>&1 || true' EXIT
# The first run makes the prefix (half a minute); later runs find it.
"$wine" wineboot --init >"$logs/wineboot.log" 2>&1
ctest --preset win -j"$(nproc)" --timeout 300
