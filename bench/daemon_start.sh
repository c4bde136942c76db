#!/bin/bash
# Start-up: `daemon -P FILE true` until it returns (the supervisor is then detached with its pid
# file written), against the floor, a small C program that forks, makes a session, writes a pid
# file and reports back over a pipe (bench/daemon_start_floor.c). Rounds of STARTS starts each,
# alternating which side goes first; prints the medians of the time per start with their spread
# (lowest and highest round) and the median of the per-round ratios.
# Usage: bench/daemon_start.sh [BUILD_DIR] [ROUNDS] [STARTS]
set -eu
build=$(cd "${1:-build/release}" && pwd)
rounds=${2:-7}
starts=${3:-500}
daemon=$build/daemon
[ -x "$daemon" ] || { echo "no daemon in $build (run make build)" >&2; exit 1; }
command -v flock >/dev/null || { echo "flock (util-linux) is needed" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/daemon_start.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" "$here/daemon_start_floor.c"
cd "$work"

# Microseconds per start of one round, each start timed on its own until it returns: the
# supervisor that goes on in the background (its child `true`, its end) is waited for outside the
# timed part, through the lock of its pid file, so that it does not weigh on the next start.
run_daemon() {
    local i t0 t1 total=0
    for ((i = 0; i < starts; i++)); do
        t0=${EPOCHREALTIME/./}
        "$daemon" -P "d.$i" true
        t1=${EPOCHREALTIME/./}
        total=$((total + t1 - t0))
        if exec 9<"d.$i"; then flock 9; exec 9<&-; fi 2>/dev/null
    done
    echo $((total / starts))
}
run_floor() {
    local i t0 t1 total=0
    for ((i = 0; i < starts; i++)); do
        t0=${EPOCHREALTIME/./}
        ./floor "f.$i"
        t1=${EPOCHREALTIME/./}
        total=$((total + t1 - t0))
    done
    echo $((total / starts))
}
settle() {
    rm -f d.* f.*
}

d_times=() f_times=() ratios=()
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
        d=$(run_daemon); settle; f=$(run_floor); settle
    else
        f=$(run_floor); settle; d=$(run_daemon); settle
    fi
    d_times+=("$d") f_times+=("$f")
    ratios+=("$(awk -v d="$d" -v f="$f" 'BEGIN { printf "%.3f", d / f }')")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s (%s to %s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "start until return, $rounds rounds of $starts starts, microseconds per start:"
echo "  daemon -P FILE true   $(stats "${d_times[@]}")"
echo "  floor                 $(stats "${f_times[@]}")"
echo "  ratio (median of the rounds, spread): $(stats "${ratios[@]}")  (goal <= 1.2)"
