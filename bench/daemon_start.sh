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
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/daemon_start.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" "$here/daemon_start_floor.c"
cd "$work"

# Microseconds per start of one round; each start has a pid file of its own, so that none waits
# for the previous supervisor to let go of its file.
run_daemon() {
    local i t0 t1
    t0=${EPOCHREALTIME/./}
    for ((i = 0; i < starts; i++)); do "$daemon" -P "d.$i" true; done
    t1=${EPOCHREALTIME/./}
    echo $(((t1 - t0) / starts))
}
run_floor() {
    local i t0 t1
    t0=${EPOCHREALTIME/./}
    for ((i = 0; i < starts; i++)); do ./floor "f.$i"; done
    t1=${EPOCHREALTIME/./}
    echo $(((t1 - t0) / starts))
}
# The detached supervisors end on their own once `true` has; the next round starts without them.
settle() {
    while [ -n "$(ls d.* 2>/dev/null)" ]; do sleep 0.01; done
    rm -f f.*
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
