#!/usr/bin/env bash
# Builds the two engines the program drives, sing-box and Xray, from their Go
# modules at the pinned versions into build/bin/bin/ (beside the program), or
# into the folder given as the first argument.
#
#   bash scripts/engines.sh [OUT_DIR]
#   TESMIR_SINGBOX_VERSION=1.13.2 TESMIR_XRAY_VERSION=26.1.13 bash scripts/engines.sh /tmp/newer
#
# Nothing is rebuilt when the binaries there already report the wanted
# versions; Go's own module and build caches are used as they are. A Go older
# than the modules need is switched by the go command itself; without any Go
# (or one too old to switch) the pinned toolchain is fetched from the Go module
# proxy, the way the go command fetches toolchains, checked against its pinned
# digest and kept in .toolchains/. When no Go can be had, one line says what to
# install and the script ends with status 3, so that the rest of a set-up goes on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The pinned pair; everything else reads it from here.
singbox_version=${TESMIR_SINGBOX_VERSION:-1.12.25}
xray_version=${TESMIR_XRAY_VERSION:-25.12.8}
# The toolchain fetched where no usable Go is installed, and the SHA-256 of its
# module zip (verified against the Go checksum database when it was pinned).
go_toolchain=go1.26.8
go_toolchain_sha256=30c2b1bf7dcc88d3eb0a1364e47ddd9128edb3110a30e8a0ef61cd5856b31de7
# The oldest Go that builds both pinned modules (the higher of their go lines).
go_needed=1.25.5

out=${1:-$root/build/bin/bin}
proxy=${GOPROXY:-https://proxy.golang.org}
proxy=${proxy%%,*}

say() { echo "engines: $*" >&2; }

# Xray's release v25.12.8 is the Go module version v1.251208.0.
xray_module_version() {
  local major minor patch
  IFS=. read -r major minor patch <<<"$1"
  printf 'v1.%02d%02d%02d.0' "$major" "$minor" "$patch"
}

singbox_ok() {
  local v
  v=$("$out/sing-box" version 2>/dev/null) || return 1
  grep -qx "sing-box version $singbox_version" <<<"$v" &&
    grep -q '^Tags: .*with_quic' <<<"$v" && grep -q '^Tags: .*with_utls' <<<"$v" &&
    grep -q '^Tags: .*with_gvisor' <<<"$v"
}

xray_ok() {
  "$out/xray" version 2>/dev/null | head -n 1 | grep -q "^Xray $xray_version "
}

# version_at_least A B: A >= B for dotted Go versions (1.25.5, 1.26).
version_at_least() {
  [[ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" == "$2" ]]
}

if singbox_ok && xray_ok; then
  exit 0
fi

# A Go to build with: the one on PATH, Go's usual place, or the fetched one.
go_cmd=""
for candidate in "$(command -v go || true)" /usr/local/go/bin/go "$root/.toolchains/$go_toolchain/bin/go"; do
  [[ -n "$candidate" && -x "$candidate" ]] || continue
  have=$("$candidate" env GOVERSION 2>/dev/null) || have=$("$candidate" version 2>/dev/null | awk '{print $3}') || continue
  have=${have#go}
  have=${have%% *}
  if version_at_least "$have" "$go_needed"; then
    go_cmd=$candidate
    break
  fi
  # From 1.21 on the go command fetches (and checks) a newer toolchain itself.
  if version_at_least "$have" 1.21; then
    go_cmd=$candidate
    export GOTOOLCHAIN=$go_toolchain
    break
  fi
done

if [[ -z "$go_cmd" ]]; then
  dir="$root/.toolchains/$go_toolchain"
  zip="$root/.toolchains/$go_toolchain.zip"
  url="$proxy/golang.org/toolchain/@v/v0.0.1-$go_toolchain.linux-amd64.zip"
  if [[ "$(uname -m)" != x86_64 ]] || ! command -v curl >/dev/null || ! command -v unzip >/dev/null; then
    say "no Go $go_needed or later found: install Go (https://go.dev/dl) or curl and unzip, then run scripts/engines.sh"
    exit 3
  fi
  mkdir -p "$root/.toolchains"
  say "fetching $go_toolchain from $proxy"
  if ! fetched=$(curl -fsSL --retry 2 -o "$zip.part" "$url" 2>&1); then
    rm -f "$zip.part"
    say "could not fetch $url (${fetched#curl: }): install Go $go_needed or later (https://go.dev/dl), then run scripts/engines.sh"
    exit 3
  fi
  if [[ "$(sha256sum "$zip.part" | cut -d' ' -f1)" != "$go_toolchain_sha256" ]]; then
    rm -f "$zip.part"
    say "$url does not match its pinned digest; nothing of it was used"
    exit 3
  fi
  rm -rf "$dir" "$dir.unpack"
  unzip -q "$zip.part" -d "$dir.unpack"
  mv "$dir.unpack/golang.org/toolchain@v0.0.1-$go_toolchain.linux-amd64" "$dir"
  rm -rf "$dir.unpack" "$zip.part"
  go_cmd="$dir/bin/go"
fi

mkdir -p "$out"
# Release-like builds: no C toolchain, no local paths in the binaries.
export CGO_ENABLED=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build NAME BINARY GO-ARGS...: go install into a folder of its own, then the
# binary into $out under NAME. Go's output goes to a log beside the engines;
# a failure is told in one line with its last line.
build() {
  local name=$1 binary=$2 log="$out/$1.build.log"
  shift 2
  if ! GOBIN="$work/$name" "$go_cmd" install -trimpath "$@" >"$log" 2>&1; then
    say "could not build $name ($(grep -v '^go: downloading' "$log" | tail -n 1)); the whole output is in $log"
    exit 1
  fi
  install -m 0755 "$work/$name/$binary" "$out/$name"
  rm -f "$log"
}

if ! singbox_ok; then
  say "building sing-box $singbox_version"
  build sing-box sing-box -tags with_gvisor,with_quic,with_utls \
    -ldflags "-s -w -buildid= -X github.com/sagernet/sing-box/constant.Version=$singbox_version" \
    "github.com/sagernet/sing-box/cmd/sing-box@v$singbox_version"
  singbox_ok || { say "the built sing-box does not report version $singbox_version"; exit 1; }
fi

if ! xray_ok; then
  say "building Xray $xray_version"
  build xray main -ldflags "-s -w -buildid=" "github.com/xtls/xray-core/main@$(xray_module_version "$xray_version")"
  xray_ok || { say "the built xray does not report version $xray_version"; exit 1; }
fi
