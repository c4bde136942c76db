#!/bin/bash
# Relay throughput: 1,000,000 lines of 100 bytes written by `cat` through `daemon -o FILE`, and in
# the same run through `cat > FILE` (the floor), svlogd (runit) and s6-log (s6), which are run as
# peers only. The four run in turn, seven rounds (each round starting with the next of them), and
# each prints the median of its lines per second with the spread (lowest to highest round);
# then daemon's ratios of the medians to the others, and the number of write calls daemon makes
# per line.
# Usage: bench/daemon_relay.sh [BUILD_DIR] [LINES] [ROUNDS]
set -eu
build=$(cd "${1:-build/release}" && pwd)
lines=${2:-1000000}
rounds=${3:-7}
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
    # The supervisor holds the lock of its pid file until it ends.
    if exec 9<sup.pid; then flock 9; exec 9<&-; fi 2>/dev/null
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

runs=(run_daemon run_cat run_svlogd run_s6log)
declare -A rates
for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < 4; k++)); do
        f=${runs[(r + k) % 4]}
        rates[$f]+="$("$f") "
    done
done
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { printf "%s to %s", v[1], v[NR] }'; }
d=$(median "${rates[run_daemon]}")
c=$(median "${rates[run_cat]}")
s=$(median "${rates[run_svlogd]}")
l=$(median "${rates[run_s6log]}")

# Writes per line: the supervisor's write calls, counted on a run of its own with a tenth of the
# lines (tracing slows every call).
head -n $((lines / 10)) input >input.small
rm -f out.log sup.pid
strace -f -qq -c -e trace=write -o strace.out "$daemon" -P sup.pid -o out.log cat input.small
while [ -e sup.pid ] || [ ! -s strace.out ]; do sleep 0.05; done
sleep 0.2
writes=$(awk '$NF == "write" { print $4 }' strace.out)
# cat's own writes to the pipe are counted too; they are few (one per 128 KiB).
printf '%-22s %12s  %s\n' "relay, $rounds rounds" "lines/s" "(lowest to highest round)"
printf '%-22s %12s  (%s)\n' "daemon -o FILE" "$d" "$(spread "${rates[run_daemon]}")" \
    "cat > FILE (floor)" "$c" "$(spread "${rates[run_cat]}")" \
    "svlogd" "$s" "$(spread "${rates[run_svlogd]}")" "s6-log" "$l" "$(spread "${rates[run_s6log]}")"
awk -v d="$d" -v c="$c" -v s="$s" -v l="$l" 'BEGIN {
    printf "daemon / svlogd  %.2f (target >= 1.5)\n", d / s
    printf "daemon / s6-log  %.2f\n", d / l
    printf "daemon / cat     %.2f\n", d / c
}'
echo "write calls under daemon for $((lines / 10)) lines: ${writes:-?} (one per line plus cat's own)"
