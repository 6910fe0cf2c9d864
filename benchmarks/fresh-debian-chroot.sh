#!/usr/bin/env bash
# The first hour on a fresh Debian 12, measured in a chroot: what `make run` downloads and installs,
# then every CI step in the same place on two cores. Not a test: it takes about an hour and a
# network mirror, and it prints figures for a person to read.
#
#     sudo benchmarks/fresh-debian-chroot.sh <empty folder> [<cores, default 0,1>]
#
# The folder gets a minimal Debian 12 (debootstrap) with git, make and sudo, the README's
# prerequisites; this clone's HEAD is cloned into /srv/vantle inside it. Then, in order:
#   1. `make run`'s packages: the count, download and installed size install-deps prints, and the
#      root file system's use before and after;
#   2. `make run` itself under an Xvfb and openbox started for it on a free display (the person's
#      desktop, installed after step 1's figures so that they do not count it);
#   3. `CI=true taskset -c <cores> bash .ci/run` in the same clone, each step's summary line;
#   4. a clone under /root, where `make test` must say before it builds which tests will skip.
# Each step's output goes to <folder>.logs/; the figures are printed at the end.
set -euo pipefail

root="${1:?usage: fresh-debian-chroot.sh <empty folder> [<cores>]}"
cores="${2:-0,1}"
source_tree="$(cd "$(dirname "$0")/.." && pwd)"
logs="${root%/}.logs"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

if [[ "$(id -u)" -ne 0 ]]; then
  echo "fresh-debian-chroot.sh needs root (debootstrap, mounts and chroot)." >&2
  exit 1
fi
if [[ -e "$root" ]] && [[ -n "$(ls -A -- "$root" 2> /dev/null)" ]]; then
  echo "fresh-debian-chroot.sh: $root is not empty; give it a new folder." >&2
  exit 1
fi
command -v debootstrap > /dev/null || apt-get install -y debootstrap
mkdir -p -- "$root" "$logs"
root="$(cd -- "$root" && pwd -P)"

mounted=()
unmount_all() {
  local i
  stop_chroot_processes
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l -- "${mounted[i]}" 2> /dev/null || true
  done
}
trap unmount_all EXIT
mount_in() {
  mkdir -p -- "$root$2"
  mount "${@:3}" -- "$1" "$root$2"
  mounted+=("$root$2")
}

stop_chroot_processes() {
  local process
  for process in /proc/[0-9]*; do
    [[ "$(readlink "$process/root" 2> /dev/null)" == "$root" ]] && kill "${process#/proc/}" 2> /dev/null
  done
  sleep 1
  return 0
}
in_root() { chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
used_kb() { in_root df -k --output=used / | tail -1 | tr -d ' '; }

echo "== debootstrap bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$logs/debootstrap.log" 2>&1
mount_in proc /proc -t proc
mount_in sysfs /sys -t sysfs
mount_in /dev /dev --rbind
mount_in tmpfs /run -t tmpfs -o mode=0755
mount_in tmpfs /dev/shm -t tmpfs -o mode=1777
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root apt-get update > "$logs/apt-update.log" 2>&1
in_root apt-get install -y --no-install-recommends git make sudo ca-certificates > "$logs/prerequisites.log" 2>&1
git clone -q -- "$source_tree" "$root/srv/vantle"
git -C "$root/srv/vantle" log -1 --format='%h %s' | cut -c1-100

echo "== make run's packages"
packages_before="$(in_root dpkg-query -f '.\n' -W | wc -l)"
used_before="$(used_kb)"
in_root sh -c 'cd /srv/vantle && scripts/install-deps run' > "$logs/deps-run.log" 2>&1
packages_after="$(in_root dpkg-query -f '.\n' -W | wc -l)"
used_after="$(used_kb)"
grep -E 'packages|download|disk|MB|kB' "$logs/deps-run.log" | grep -v '^Get:' | head -8 || true

echo "== make run under Xvfb"
in_root apt-get install -y --no-install-recommends xvfb openbox > "$logs/desktop.log" 2>&1
run_status=0
# The X server picks a display no other server on this machine holds (the chroot shares the
# machine's abstract sockets, where tests outside it run servers of their own).
in_root sh -c 'Xvfb -displayfd 3 -screen 0 1280x800x24 3> /tmp/display > /dev/null 2>&1 &
  for i in $(seq 50); do [ -s /tmp/display ] && break; sleep 0.1; done
  display=":$(cat /tmp/display)"; echo "make run on display $display"
  DISPLAY=$display openbox > /dev/null 2>&1 & sleep 1
  mkdir -p -m 0700 /run/user/0
  cd /srv/vantle && DISPLAY=$display XDG_RUNTIME_DIR=/run/user/0 make run' > "$logs/make-run.log" 2>&1 || run_status=$?
tail -3 "$logs/make-run.log"
echo "make run: exit $run_status"
# What make run left running in the chroot (the X server, the window manager, the app) goes, and
# nothing outside it: a name-matching kill would reach the machine's other X servers.
stop_chroot_processes

echo "== CI on cores $cores"
ci_start=$SECONDS
ci_status=0
in_root sh -c "cd /srv/vantle && CI=true taskset -c $cores bash .ci/run" > "$logs/ci.log" 2>&1 || ci_status=$?
ci_seconds=$((SECONDS - ci_start))
grep '^ci: ' "$logs/ci.log" || true

echo "== make test in a clone under /root says what will skip"
in_root git clone -q /srv/vantle /root/vantle
in_root sh -c 'cd /root/vantle && timeout 20 make test' > "$logs/root-clone.log" 2>&1 || true
grep -m1 'closed to other users' "$logs/root-clone.log" || echo "(no word about skipped tests)"

echo "== figures"
echo "packages: $packages_before before make run's set, $packages_after after ($((packages_after - packages_before)) added)"
echo "root file system: $((used_after - used_before)) kB more after make run's set"
echo "CI on cores $cores: exit $ci_status in $ci_seconds s"
exit "$ci_status"
