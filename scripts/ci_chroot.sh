#!/usr/bin/env bash
# Runs .ci/run as CI does: on a fresh Debian 12 (debootstrap's minbase) in a chroot, started
# with almost no environment (no locale, no display), on a clean clone of this branch. Needs
# root and debootstrap (only this script needs it). The base system is made once in
# <folder>/base and copied afresh for every run into <folder>/run, which is removed afterwards
# (UMBRA_CHROOT_KEEP=1 keeps it); Wine needs /proc, /dev and /dev/shm.
#
#   bash scripts/ci_chroot.sh <folder>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${1:?usage: scripts/ci_chroot.sh <folder>}"
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
BRANCH="$(git -C "$ROOT" rev-parse --abbrev-ref HEAD)"

if [ ! -f "$DIR/base/.complete" ]; then
  rm -rf "$DIR/base"
  debootstrap --variant=minbase bookworm "$DIR/base" http://deb.debian.org/debian
  touch "$DIR/base/.complete"
fi
SYS="$DIR/run"
# Never remove a tree that still has something mounted in it (its /dev is the host's).
still_mounted() { awk -v root="$SYS" 'index($2, root "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; }
if still_mounted; then
  echo "ci_chroot: something is still mounted below $SYS; not removing it" >&2
  exit 1
fi
rm -rf "$SYS"
cp -a "$DIR/base" "$SYS"
cp /etc/resolv.conf "$SYS/etc/resolv.conf"
git clone -q --branch "$BRANCH" "$ROOT" "$SYS/root/umbra-recomp"

mounted=()
cleanup() {
  local i p
  # Programs the run left behind (a Wine server, an X server) end within seconds of it.
  for i in $(seq 20); do
    busy=0
    for p in /proc/[0-9]*; do [ "$(readlink "$p/root" 2>/dev/null)" = "$SYS" ] && busy=1 && break; done
    ((busy)) || break
    sleep 0.5
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" || umount -l "${mounted[$i]}"; done
}
trap cleanup EXIT
mount -t proc proc "$SYS/proc" && mounted+=("$SYS/proc")
mount --bind /dev "$SYS/dev" && mounted+=("$SYS/dev")
mount -t tmpfs shm "$SYS/dev/shm" && mounted+=("$SYS/dev/shm")

echo "== .ci/run in $SYS (branch $BRANCH, $(git -C "$ROOT" rev-parse --short HEAD))"
start=$SECONDS
rc=0
chroot "$SYS" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  bash -c 'cd /root/umbra-recomp && bash .ci/run' || rc=$?
echo "== .ci/run exited with status $rc after $((SECONDS - start)) s"
# The run's system takes several GB; it is kept only when asked for (UMBRA_CHROOT_KEEP=1).
cleanup
mounted=()
if [ -z "${UMBRA_CHROOT_KEEP:-}" ] && ! still_mounted; then
  rm -rf "$SYS"
fi
exit "$rc"
