#!/bin/bash
# Many installer runs sharing one metadata log: WRITERS concurrent `install -U -M log` runs of
# FILES small files each, every run into a directory of its own, against the floor of the log's
# contract (as many processes appending as many lines, each line one write under the whole-file
# fcntl write lock, nothing else), and against the same runs without the log. The floor waits for
# the lock in the kernel's queue, as the simplest writer does, and, as a second floor, asks for it
# a few times first as the installer does. On ext4 and tmpfs; PAIRS pairs each, alternating,
# medians with their range.
# Usage: bench/install_log_writers.sh [BUILD_DIR] [SCRATCH_BASE] [PAIRS] [WRITERS] [FILES]
set -euo pipefail
BENCH_HERE=$(cd "$(dirname "$0")" && pwd)
. "$BENCH_HERE/install_bench_lib.sh"
private_mounts "$@"
INSTALL=$(cd "${1:-build/release}" && pwd)/install
pairs=${3:-7}
writers=${4:-64}
files=${5:-100}
scratch_dirs "${2:-${TMPDIR:-/tmp}}"
build_floor install_log_floor

reset() {
    rm -rf out log
    mkdir out
    for ((w = 0; w < writers; w++)); do mkdir "out/$w"; done
}
# Each starts its writers at once and waits for all of them.
with_log() {
    for ((w = 0; w < writers; w++)); do "$INSTALL" -U -M log -m 0644 "${names[@]}" "out/$w/" & done
    wait
}
without_log() {
    for ((w = 0; w < writers; w++)); do "$INSTALL" -U -m 0644 "${names[@]}" "out/$w/" & done
    wait
}
log_floor() {
    for ((w = 0; w < writers; w++)); do "$SCRATCH/install_log_floor" wait log "$files" "out/$w" & done
    wait
}
log_floor_asking() {
    for ((w = 0; w < writers; w++)); do "$SCRATCH/install_log_floor" ask log "$files" "out/$w" & done
    wait
}

printf '%d concurrent runs of %d files of 1 KiB on one log; %d pairs, medians (range)\n' \
    "$writers" "$files" "$pairs"
for i in "${!FS_DIRS[@]}"; do
    cd "${FS_DIRS[$i]}"
    small_sources src "$files" 1024
    names=(src/f*)
    printf '%s\n' "${FS_NAMES[$i]}"
    printf '  install -U -M against the locked appends alone:  %s\n' \
        "$(paired "$pairs" reset log_floor with_log)"
    printf '    the same, the appends asking first:            %s\n' \
        "$(paired "$pairs" reset log_floor_asking with_log)"
    printf '  install -U -M against install -U without a log:  %s\n' \
        "$(paired "$pairs" reset without_log with_log)"
    [ "$(wc -l <log)" -eq $((writers * files)) ]
done
