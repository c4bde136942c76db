#!/bin/bash
# Idle cost of a supervisor whose child is silent: resident memory, CPU time and system calls over
# a few seconds. Usage: bench/daemon_idle.sh [BUILD_DIR] [SECONDS]
set -eu
build=$(cd "${1:-build/release}" && pwd)
secs=${2:-5}
command -v strace >/dev/null 2>&1 ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends strace >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/daemon_idle.XXXXXX")
cd "$work"
"$build/daemon" -r -P sup.pid -p child.pid -o out.log sleep 3600
while [ ! -s child.pid ]; do sleep 0.01; done
sup=$(cat sup.pid)
trap 'kill "$sup" 2>/dev/null; sleep 0.2; rm -rf "$work"' EXIT
sleep 0.5
cpu() { awk '{ print $14 + $15 }' "/proc/$sup/stat"; }
before=$(cpu)
timeout -s INT "$secs" strace -qq -c -p "$sup" -o strace.out || true
after=$(cpu)
calls=$(awk '$1 == "total" { print $3 } /^-+/ { seen = 1 }' strace.out 2>/dev/null)
echo "supervisor $sup, idle for $secs s:"
grep -E '^(VmRSS|VmHWM|RssAnon|RssFile)' "/proc/$sup/status"
echo "CPU time used while idle: $((after - before)) clock ticks"
echo "system calls while idle (strace -c): ${calls:-0}"
[ -s strace.out ] && cat strace.out
