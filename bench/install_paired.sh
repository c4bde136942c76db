#!/bin/bash
# Paired runs against cp on the same machine, median of the per-pair time ratios: many small files
# in one process, one process per small file, and one large file. The runs alternate, cp first in
# even pairs and install first in odd ones, so a load that comes and goes weighs on both alike.
# Usage: bench/install_paired.sh [BUILD_DIR] [SCRATCH_DIR] [PAIRS] [FILES] [LARGE_MIB]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
INSTALL=$build/install
scratch=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/bench-paired.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
pairs=${3:-7}
count=${4:-10000}
large_mib=${5:-1024}
cd "$scratch"

mkdir small
for ((i = 0; i < count; i++)); do
    head -c 1024 /dev/urandom > "small/f$i"
done
head -c "$((large_mib * 1048576))" /dev/urandom > large
names=(small/*)

# Wall-clock seconds of a command, run on an empty output directory and a synced disk (not timed).
seconds() {
    local start end
    fresh
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
fresh() { rm -rf out target && mkdir out && sync; }
many_cp() { /usr/bin/cp "${names[@]}" out/; }
many_install() { "$INSTALL" -m 0644 "${names[@]}" out/; }
each_cp() { for name in "${names[@]}"; do /usr/bin/cp "$name" out/; done; }
each_install() { for name in "${names[@]}"; do "$INSTALL" -m 0644 "$name" out/; done; }
large_cp() { /usr/bin/cp large target; }
large_install() { "$INSTALL" -m 0644 large target; }

# The median over PAIRS pairs of (install time / cp time), and the median times themselves.
paired() {
    local ratios=() cp_times=() install_times=() c i
    for ((pair = 0; pair < pairs; pair++)); do
        if ((pair % 2 == 0)); then
            c=$(seconds "$1")
            i=$(seconds "$2")
        else
            i=$(seconds "$2")
            c=$(seconds "$1")
        fi
        cp_times+=("$c")
        install_times+=("$i")
        ratios+=("$(echo "$i / $c" | bc -l)")
    done
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    printf '%6.3f s  %6.3f s  %5.2f' "$(median "${cp_times[@]}")" "$(median "${install_times[@]}")" \
        "$(median "${ratios[@]}")"
}

printf '%d pairs on %s; columns: cp, install (medians), median of install/cp\n' "$pairs" \
    "$(df -T . | awk 'NR == 2 { print $2 }')"
printf '  %5d x 1 KiB, one process      %s  (target <= 1.25)\n' "$count" "$(paired many_cp many_install)"
printf '  %5d x 1 KiB, one per file     %s  (target <= 0.70)\n' "$count" "$(paired each_cp each_install)"
printf '  1 x %4d MiB                   %s  (target <= 1.00)\n' "$large_mib" "$(paired large_cp large_install)"
