#!/bin/bash
# The relay against the floor of its own contract (bench/daemon_relay_floor.c: one read of up to
# 4095 bytes, one write per complete line, O_APPEND): `daemon -P FILE -o OUT cat INPUT`, from the
# start until the supervisor lets go of its pid file, against `cat INPUT | floor OUT`, for three
# line sizes. Runs are paired and alternate which side goes first; prints the median time of each
# side with its spread (lowest to highest run), the median of the per-pair ratios with its spread,
# and the supervisor's system calls per line (strace -c, on a run of its own).
# Usage: bench/daemon_relay_floor.sh [BUILD_DIR] [PAIRS]
set -eu
build=$(cd "${1:-build/release}" && pwd)
pairs=${2:-7}
daemon=$build/daemon
[ -x "$daemon" ] || { echo "no daemon in $build (run make build)" >&2; exit 1; }
command -v flock >/dev/null || { echo "flock (util-linux) is needed" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/daemon_relay_floor.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" "$here/daemon_relay_floor.c"
cd "$work"

# input LINES BYTES: LINES numbered lines of BYTES bytes each, newline included.
make_input() {
    awk -v n="$1" -v len="$2" 'BEGIN {
        pad = len > 10 ? sprintf("%0" (len - 10) "d", 0) : ""
        for (i = 1; i <= n; i++) printf "%08d %s\n", i, pad
    }' >input
    [ "$(wc -c <input)" -eq $(($1 * $2)) ]
    cat input >/dev/null # the page cache holds it for both sides
}

# Microseconds of one run of each side. The supervisor holds the lock of its pid file until it
# ends; flock waits for exactly that.
run_daemon() {
    rm -f out sup.pid
    local t0 t1
    t0=${EPOCHREALTIME/./}
    "$daemon" -P sup.pid -o out cat input
    if exec 9<sup.pid; then flock 9; exec 9<&-; fi 2>/dev/null
    t1=${EPOCHREALTIME/./}
    cmp -s input out || { echo "daemon: output differs from input" >&2; exit 1; }
    echo $((t1 - t0))
}
run_floor() {
    rm -f out
    local t0 t1
    t0=${EPOCHREALTIME/./}
    cat input | ./floor out
    t1=${EPOCHREALTIME/./}
    cmp -s input out || { echo "floor: output differs from input" >&2; exit 1; }
    echo $((t1 - t0))
}

stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s (%s to %s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# The supervisor's own system calls per line: it is traced from before its child starts writing.
calls_per_line() {
    local lines=$1
    rm -f out sup.pid go strace.out
    "$daemon" -P sup.pid -o out sh -c 'while [ ! -e go ]; do sleep 0.01; done; exec cat input'
    strace -qq -c -p "$(cat sup.pid)" -o strace.out &
    local tracer=$!
    sleep 0.5
    touch go
    if exec 9<sup.pid; then flock 9; exec 9<&-; fi 2>/dev/null
    wait "$tracer" || true
    awk -v n="$lines" '$NF == "total" { printf "%.3f", $4 / n }' strace.out
}

bench() { # LINES BYTES
    make_input "$1" "$2"
    local d f ds=() fs=() ratios=() p
    for ((p = 0; p < pairs; p++)); do
        if ((p % 2 == 0)); then d=$(run_daemon); f=$(run_floor); else f=$(run_floor); d=$(run_daemon); fi
        ds+=("$d") fs+=("$f")
        ratios+=("$(awk -v d="$d" -v f="$f" 'BEGIN { printf "%.3f", d / f }')")
    done
    printf '%9d lines of %4d B: daemon %s us, floor %s us, ratio %s' "$1" "$2" \
        "$(stats "${ds[@]}")" "$(stats "${fs[@]}")" "$(stats "${ratios[@]}")"
    if command -v strace >/dev/null; then
        printf ', supervisor calls per line %s' "$(calls_per_line "$1")"
    fi
    echo
}

echo "relay to -o, $pairs pairs, medians (lowest to highest); goal: ratio <= 1.05"
bench 300000 100
bench 20000 4000
bench 1000000 10
