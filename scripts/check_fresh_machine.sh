#!/usr/bin/env bash
# Proves the README's two commands on a bare Debian 12: debootstraps a minbase
# system into a temporary folder, clones this checkout's HEAD into it, and as
# root in a chroot runs `./run` (a foreground service: stopped with SIGTERM
# once its "Server running at" line appears) and then `./test`. Not part of
# CI: it downloads a few hundred packages and takes 15-30 minutes.
#   sudo scripts/check_fresh_machine.sh [--keep]
# JOBS (default 3) bounds the build and the tests inside. Each step's output
# goes to a log in the temporary folder; the script ends with one line saying
# which step failed, or that both commands worked.
set -euo pipefail

keep=0
[ "${1:-}" = --keep ] && keep=1
jobs=${JOBS:-3}
checkout=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh machine: must run as root (debootstrap, chroot, mounts)" >&2
  exit 2
fi
command -v debootstrap >/dev/null || { echo "fresh machine: needs debootstrap" >&2; exit 2; }

work=$(mktemp -d /var/tmp/tessary-fresh-XXXXXX)
root="$work/root"
cleanup() {
  # The mounts live in a namespace of their own and vanish with it, so only
  # the files are left to remove.
  if [ "$keep" -eq 0 ]; then rm -rf --one-file-system "$work"; else echo "fresh machine: kept $work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "fresh machine: debootstrap into $root (log $work/debootstrap.log)"
debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log" >&2
  echo "fresh machine: FAILED at debootstrap" >&2
  exit 1
}
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A clean checkout: what is committed, without the build folders or anything
# else lying in this worktree.
git clone -q --no-checkout "$checkout" "$root/root/tessary"
git -C "$root/root/tessary" checkout -q --detach "$(git -C "$checkout" rev-parse HEAD)"

for tool in make git; do
  if chroot "$root" sh -c "command -v $tool" >/dev/null 2>&1; then
    echo "fresh machine: note: $tool is already in the minbase system"
  fi
done

# Runs one command as root inside the chroot, with the kernel file systems it
# needs mounted in a private mount namespace, and a bare environment.
in_chroot() {
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin JOBS='"$jobs"' "$@"
  ' in_chroot "$root" "$@"
}

echo "fresh machine: ./run (log $work/run.log)"
in_chroot sh -c 'cd /root/tessary && exec ./run' >"$work/run.log" 2>&1 &
run_pid=$!
ready=0
# Setting up and building the programs takes minutes; an hour is the limit.
for _ in $(seq 3600); do
  if grep -q 'Server running at' "$work/run.log"; then ready=1; break; fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 1
done
if [ "$ready" -eq 1 ]; then
  socket=$(sed -n 's/.*Server running at "\(.*\)".*/\1/p' "$work/run.log" | head -n 1)
  if [ -S "$root$socket" ]; then echo "fresh machine: ./run listens at $socket"; else ready=0; fi
fi
# SIGTERM to the service itself, found as the tessary whose root is our chroot.
for proc in /proc/[0-9]*; do
  if [ "$(cat "$proc/comm" 2>/dev/null)" = tessary ] && [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then
    kill -TERM "${proc#/proc/}"
  fi
done
wait "$run_pid" && run_status=0 || run_status=$?
if [ "$ready" -ne 1 ]; then
  tail -n 30 "$work/run.log" >&2
  echo "fresh machine: FAILED at ./run (status $run_status, no listening socket)" >&2
  exit 1
fi
grep -q 'Tessary is finished' "$work/run.log" || {
  tail -n 30 "$work/run.log" >&2
  echo "fresh machine: FAILED at ./run (no orderly stop on SIGTERM)" >&2
  exit 1
}

echo "fresh machine: ./test (log $work/test.log)"
if ! in_chroot sh -c 'cd /root/tessary && exec ./test' >"$work/test.log" 2>&1; then
  grep -E 'tests passed|\*\*\*Failed|Not Run|Timeout' "$work/test.log" >&2 || tail -n 30 "$work/test.log" >&2
  echo "fresh machine: FAILED at ./test" >&2
  exit 1
fi
grep 'tests passed' "$work/test.log"
echo "fresh machine: ./run and ./test work on a bare Debian 12"
