#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, as listed in
# scripts/packages/*.txt, then the Node.js the page's tools run on
# (scripts/node.sh). Quiet and quick when everything is already there: apt is
# only asked when a package is missing.
set -euo pipefail
cd "$(dirname "$0")"

mapfile -t packages < <(cat packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # apt's own output goes to a log; a failure is told in one line.
  log=$(mktemp "${TMPDIR:-/tmp}/tesmir-deps.XXXXXX")
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    # What could not be fetched says most; else apt's first error.
    why=$(grep -m 1 'Failed to fetch' "$log" || grep -m 1 '^E: ' "$log" || tail -n 1 "$log")
    echo "deps: could not install ${#missing[@]} Debian packages ($why); the whole output is in $log" >&2
    exit 1
  fi
  rm -f "$log"
fi

bash node.sh
