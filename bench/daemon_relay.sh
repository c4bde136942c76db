#!/bin/bash
# Relay throughput: 1,000,000 lines of 100 bytes written by `cat` through `daemon -o FILE`, and in
# the same run through `cat > FILE` (the floor), svlogd (runit) and s6-log (s6), which are run as
# peers only. Prints lines per second for each and daemon's ratios to the others, and the number of
# write calls daemon makes per line.
# Usage: bench/daemon_relay.sh [BUILD_DIR] [LINES]
set -eu
build=$(cd "${1:-build/release}" && pwd)
lines=${2:-1000000}
daemon=$build/daemon
[ -x "$daemon" ] || { echo "no daemon in $build (run make build)" >&2; exit 1; }

need() { # command package
    command -v "$1" >/dev/null 2>&1 && return
    echo "installing $2 for the benchmark" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$2" >/dev/null
}
need svlogd runit
need s6-log s6
need strace strace

work=$(mktemp -d "${TMPDIR:-/tmp}/daemon_relay.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# 99 characters and a newline, numbered so that order could be checked.
awk -v n="$lines" 'BEGIN { pad = sprintf("%090d", 0); for (i = 1; i <= n; i++) printf "%08d %s\n", i, pad }' >input
[ "$(wc -c <input)" -eq $((lines * 100)) ]
cat input >/dev/null # warm the page cache

now() { date +%s.%N; }
rate() { awk -v n="$lines" -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", n / (b - a) }'; }

run_daemon() {
    rm -f out.log sup.pid
    local t0 t1
    t0=$(now)
    "$daemon" -P sup.pid -o out.log cat input
    while [ ! -s sup.pid ]; do sleep 0.001; done
    while [ -e sup.pid ]; do sleep 0.002; done
    t1=$(now)
    cmp -s input out.log || { echo "daemon: output differs from input" >&2; exit 1; }
    rate "$t0" "$t1"
}

run_cat() {
    rm -f out.cat
    local t0 t1
    t0=$(now)
    cat input | cat >out.cat
    t1=$(now)
    rate "$t0" "$t1"
}

run_svlogd() {
    rm -rf sv && mkdir sv && echo s0 >sv/config
    local t0 t1
    t0=$(now)
    cat input | svlogd sv
    t1=$(now)
    cmp -s input sv/current || { echo "svlogd: output differs from input" >&2; exit 1; }
    rate "$t0" "$t1"
}

run_s6log() {
    rm -rf s6
    local t0 t1
    t0=$(now)
    cat input | s6-log n2 s200000000 ./s6
    t1=$(now)
    cmp -s input s6/current || { echo "s6-log: output differs from input" >&2; exit 1; }
    rate "$t0" "$t1"
}

best() { # function: the best of three runs
    local r m=0
    for _ in 1 2 3; do
        r=$("$1")
        [ "$r" -gt "$m" ] && m=$r
    done
    echo "$m"
}

d=$(best run_daemon)
c=$(best run_cat)
s=$(best run_svlogd)
l=$(best run_s6log)

# Writes per line: the supervisor's write calls, counted on a run of its own with a tenth of the
# lines (tracing slows every call).
head -n $((lines / 10)) input >input.small
rm -f out.log sup.pid
strace -f -qq -c -e trace=write -o strace.out "$daemon" -P sup.pid -o out.log cat input.small
while [ -e sup.pid ] || [ ! -s strace.out ]; do sleep 0.05; done
sleep 0.2
writes=$(awk '$NF == "write" { print $4 }' strace.out)
# cat's own writes to the pipe are counted too; they are few (one per 128 KiB).
printf '%-22s %12s\n' "relay" "lines/s"
printf '%-22s %12s\n' "daemon -o FILE" "$d" "cat > FILE (floor)" "$c" "svlogd" "$s" "s6-log" "$l"
awk -v d="$d" -v c="$c" -v s="$s" -v l="$l" 'BEGIN {
    printf "daemon / svlogd  %.2f (target >= 1.5)\n", d / s
    printf "daemon / s6-log  %.2f\n", d / l
    printf "daemon / cat     %.2f\n", d / c
}'
echo "write calls under daemon for $((lines / 10)) lines: ${writes:-?} (one per line plus cat's own)"
