#!/usr/bin/env bash
# Takes the conformance data again from upstream: JSONTestSuite at a given
# commit (the one in README.md by default) and the URL vectors of
# web-platform-tests at a given commit (master by default). Prints the git blob
# id of every file it wrote, to compare with README.md.
#
#   tests/conformance/refresh.sh [JSON_COMMIT] [WPT_COMMIT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
json_commit=${1:-1ef36fa01286573e846ac449e8683f8833c5b26a}
wpt_commit=${2:-master}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git clone --quiet https://github.com/nst/JSONTestSuite "$work/json"
git -C "$work/json" checkout --quiet "$json_commit"
rm -rf "$here/json"
mkdir -p "$here/json/test_parsing"
cp "$work/json/LICENSE" "$here/json/LICENSE"
cp "$work/json/test_parsing/"*.json "$here/json/test_parsing/"

# wpt is far too large to clone whole: only the one folder is checked out.
git clone --quiet --filter=blob:none --no-checkout https://github.com/web-platform-tests/wpt "$work/wpt"
git -C "$work/wpt" sparse-checkout set --no-cone /url/resources/urltestdata.json /LICENSE.md
git -C "$work/wpt" checkout --quiet "$wpt_commit"
rm -rf "$here/url"
mkdir -p "$here/url"
cp "$work/wpt/url/resources/urltestdata.json" "$here/url/urltestdata.json"
cp "$work/wpt/LICENSE.md" "$here/url/LICENSE"

find "$here/json" "$here/url" -type f -exec chmod 0644 {} +
(cd "$here" && find json url -type f | sort | while read -r f; do echo "$(git hash-object "$f") $f"; done)
