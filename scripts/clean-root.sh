#!/usr/bin/env bash
# Proves the README's set-up on a clean Debian 12: makes a minimal root with
# debootstrap (--variant=minbase bookworm) from Debian's packages, clones this
# repository's committed HEAD into it and runs the README's two commands there
# as root, the way a user of a fresh machine would:
#
#   0. bash scripts/run.sh without any network: it must stop at once with one
#      line naming what it could not fetch;
#   1. bash scripts/run.sh: it installs, builds and starts the program, whose
#      window must show on an Xvfb display; then the program is ended;
#   2. bash scripts/run.sh once more, without any network: it must be quick,
#      change nothing and show the window again;
#   3. bash .ci/run: the test command as CI runs it (TESMIR_CI=1), so the
#      engine and namespace suites run inside the root.
#
# Not part of CI: it downloads several GB and takes an hour or more.
#
#   bash scripts/clean-root.sh [ROOT]      (default /var/tmp/tesmir-clean-root)
#
# ROOT is made anew; the logs of each step are kept in ROOT.logs/, and the
# Debian packages downloaded in ROOT.debs/ for the next run. The root gets this
# machine's Debian apt sources and settings and its own certificate
# authorities, so that the registries are reached as from here, and nothing
# else of this machine: no compiler, git, Python packages, Node.js, fonts or Go.
# Everything runs in a mount and PID namespace of its own: the mounts the root
# needs (/proc, /sys, /dev, /run) and every process started in it end with the
# script, also when it fails or is stopped.
set -euo pipefail

say() { echo "clean-root: $*" >&2; }

# -- inside the namespaces ----------------------------------------------------
if [[ "${1:-}" == --inside ]]; then
  root=$2 logs=$3 debs=$4
  repo=/root/tesmir

  mounts=()
  bind() { mount "$@"; mounts+=("${!#}"); }
  unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}" || true; done
  }
  trap unmount_all EXIT
  # The first process of the namespace ignores signals it has no trap for;
  # its end ends every other process in it.
  trap 'exit 130' INT TERM
  # The root a mount of its own, as / is on a machine ("ip netns" remounts it).
  bind --bind "$root" "$root"
  bind -t proc proc "$root/proc"
  bind -t sysfs sysfs "$root/sys"
  bind --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  bind -t tmpfs -o mode=1777 shm "$root/dev/shm"
  bind -t tmpfs -o mode=0755 run "$root/run"
  mkdir -p "$root/run/lock"
  bind --bind "$debs" "$root/var/cache/apt/archives"

  # A login's environment, and nothing of this one's but the authorities
  # node is told to trust here (it does not read the system's by itself).
  env=(env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
       PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  [[ -n "${NODE_EXTRA_CA_CERTS:-}" ]] && env+=("NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS")
  in_root() { nice -n 10 chroot "$root" "${env[@]}" "$@"; }
  offline() { unshare --net -- "$@"; }

  elapsed() { local s=$(($(date +%s) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

  # step NAME LOG COMMAND...: runs a step with its output in LOG, tells its time.
  step() {
    local name=$1 log=$2 start status=0
    shift 2
    start=$(date +%s)
    say "$name ..."
    "$@" >"$log" 2>&1 || status=$?
    say "$name: status $status after $(elapsed "$start") (log: $log)"
    return "$status"
  }

  # run_to_window [offline]: the run command under an Xvfb display that is
  # started as soon as the set-up has installed it; the program's window must
  # show, then the program is ended.
  run_to_window() {
    local pid xvfb="" shown=no status=0 waited=0 cmd
    cmd=(chroot "$root" "${env[@]}" DISPLAY=:99 bash -c "cd $repo && exec bash scripts/run.sh")
    rm -f "$root/tmp/.X99-lock"
    # Each a simple command, so that $! is run.sh and then the program itself.
    if [[ "${1:-}" == offline ]]; then unshare --net -- "${cmd[@]}" & else nice -n 10 "${cmd[@]}" & fi
    pid=$!
    local deadline=$(($(date +%s) + 5400))
    while kill -0 "$pid" 2>/dev/null; do
      if (($(date +%s) > deadline)); then echo "clean-root: run.sh took too long"; break; fi
      if [[ -z "$xvfb" && -x "$root/usr/bin/Xvfb" && -x "$root/usr/bin/xkbcomp" ]]; then
        chroot "$root" "${env[@]}" Xvfb :99 -screen 0 1400x900x24 -nolisten tcp >>"$logs/xvfb.log" 2>&1 &
        xvfb=$!
      fi
      # run.sh ends in the program itself.
      if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$root$repo/build/bin/tesmir" ]]; then
        if chroot "$root" "${env[@]}" DISPLAY=:99 xdotool search --onlyvisible --name '^Tesmir$' >/dev/null 2>&1; then
          shown=yes
          break
        fi
        if ((++waited > 240)); then break; fi
      fi
      sleep 0.5
    done
    if [[ $shown == yes ]]; then echo "clean-root: the window shows; ending the program"; fi
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" || status=$?
    if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    if [[ $shown != yes ]]; then
      echo "clean-root: the program's window did not show (run.sh ended with status $status)"
      return 1
    fi
    echo "clean-root: the program ended with status $status"
  }

  failed=0
  tail_of() { tail -n "$2" "$1" | sed 's/^/    /' >&2; }

  # 0: no network at all: one line, at once.
  status=0
  step "run command without network" "$logs/0-offline.log" offline chroot "$root" "${env[@]}" \
    bash -c "cd $repo && bash scripts/run.sh" || status=$?
  tail_of "$logs/0-offline.log" 5
  if ((status == 0)); then say "the run command passed without network"; failed=1; fi

  # 1: the first run.
  step "run command" "$logs/1-run.log" run_to_window || failed=1
  tail_of "$logs/1-run.log" 15

  # 2: the second run, without network: quick, and nothing changes.
  marker=$root/tmp/clean-root.marker
  touch "$marker"
  sleep 1
  dpkg_before=$(md5sum <"$root/var/lib/dpkg/status")
  step "run command again, without network" "$logs/2-rerun.log" run_to_window offline || failed=1
  tail_of "$logs/2-rerun.log" 8
  if [[ "$(md5sum <"$root/var/lib/dpkg/status")" != "$dpkg_before" ]]; then
    say "the second run changed the installed packages"; failed=1
  fi
  if [[ -n "$(git -C "$root$repo" status --porcelain)" ]]; then
    say "the second run changed the repository's files:"; git -C "$root$repo" status --porcelain >&2; failed=1
  fi
  # Build trees and ignored files too; ninja logs every check it makes.
  changed=$(cd "$root$repo" && find . -path ./.git -prune -o -newer "$marker" -type f ! -name .ninja_log -print | sort)
  if [[ -n "$changed" ]]; then
    say "the second run wrote files into the repository:"; head -n 20 <<<"$changed" | sed 's/^/    /' >&2; failed=1
  fi

  # 3: the test command.
  step "test command" "$logs/3-test.log" in_root CI=true bash -c "cd $repo && bash .ci/run" || failed=1
  tail_of "$logs/3-test.log" 25
  exit "$failed"
fi

# -- outside ------------------------------------------------------------------
# In a function, read whole before it runs: the script may be edited meanwhile
# (the part inside the namespaces runs from the root's clone).
main() {
  [[ $EUID -eq 0 ]] || { say "run this as root (it makes a root with debootstrap and mounts into it)"; exit 2; }
  [[ "$(uname -m)" == x86_64 ]] || { say "this is made for an x86-64 machine"; exit 2; }
  src=$(cd "$(dirname "$0")/.." && pwd)
  root=${1:-/var/tmp/tesmir-clean-root}
  root=$(realpath -m "$root")
  logs=$root.logs
  debs=$root.debs
  start=$(date +%s)

  commit=$(git -C "$src" rev-parse HEAD)
  [[ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ]] ||
    say "the work tree has changes that are not committed; the root gets the commit $commit without them"

  if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    say "something is still mounted under $root; unmount it first"
    exit 1
  fi

  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q 'install ok installed'; then
    say "installing debootstrap"
    apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi

  # This machine's Debian archive: its apt sources for bookworm, -updates and -security.
  mapfile -t sources < <(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(CODENAME) $(COMPONENT)' |
    awk '$1 == "deb" && $3 ~ /^bookworm(-updates|-security)?$/ {print $2, $3, $4}' | sort -u)
  mirror=$(printf '%s\n' "${sources[@]}" | awk '$2 == "bookworm" {print $1; exit}')
  [[ -n "$mirror" ]] || { say "this machine's apt sources name no Debian bookworm archive"; exit 1; }

  rm -rf --one-file-system "$root" "$logs"
  mkdir -p "$logs" "$debs"
  say "making a minimal Debian 12 in $root from $mirror"
  if ! debootstrap --variant=minbase --cache-dir="$debs" bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1; then
    say "debootstrap failed: $(tail -n 1 "$logs/debootstrap.log") (log: $logs/debootstrap.log)"
    exit 1
  fi

  # apt: the same archive, suites and components as here, and this machine's
  # Acquire settings (proxies, the archive's date checks).
  rm -f "$root/etc/apt/sources.list"
  printf '%s\n' "${sources[@]}" | awk '{a[$1" "$2] = a[$1" "$2] " " $3} END {for (k in a) {split(k, p, " "); print "deb", p[1], p[2] a[k]}}' |
    sort >"$root/etc/apt/sources.list"
  for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    [[ -f "$f" ]] && grep -qi '^[[:space:]]*Acquire' "$f" && cp "$f" "$root/etc/apt/apt.conf.d/"
  done
  # What every installed Debian has and debootstrap leaves to the installer.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  hostname=$(cat "$root/etc/hostname" 2>/dev/null || hostname)
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$hostname" >"$root/etc/hosts"
  # This machine's own certificate authorities (those beyond Debian's bundle),
  # for the ca-certificates package the set-up installs to take in.
  mkdir -p "$root/usr/local/share/ca-certificates"
  if [[ -f /etc/ssl/certs/ca-certificates.crt ]]; then
    awk -v out="$root/usr/local/share/ca-certificates/machine" '
      FNR == 1 { debian = FILENAME != "/etc/ssl/certs/ca-certificates.crt" }
      /-----BEGIN CERTIFICATE-----/ { pem = "" }
      { pem = pem $0 "\n" }
      /-----END CERTIFICATE-----/ {
        if (debian) known[pem] = 1
        else if (!(pem in known)) { n++; printf "%s", pem > (out "-" n ".crt") }
      }' $(find /usr/share/ca-certificates -name '*.crt') /etc/ssl/certs/ca-certificates.crt
  fi
  say "this machine's own certificate authorities: $(find "$root/usr/local/share/ca-certificates" -name '*.crt' | wc -l)"

  git clone -q --no-checkout "$src" "$root/root/tesmir"
  git -C "$root/root/tesmir" checkout -q --detach "$commit"
  say "cloned $commit into $root/root/tesmir"

  status=0
  unshare --mount --propagation private --pid --fork --mount-proc --kill-child -- \
    bash "$root/root/tesmir/scripts/clean-root.sh" --inside "$root" "$logs" "$debs" || status=$?
  if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    say "mounts under $root were left behind:"; findmnt -rn -o TARGET | grep "^$root" >&2; status=1
  fi
  s=$(($(date +%s) - start))
  if ((status == 0)); then
    say "passed in $((s / 3600))h$(printf '%02d' $((s % 3600 / 60)))m$(printf '%02d' $((s % 60)))s"
  else
    say "FAILED in $((s / 3600))h$(printf '%02d' $((s % 3600 / 60)))m$(printf '%02d' $((s % 60)))s (logs: $logs)"
  fi
  exit "$status"
}

main "$@"
exit
