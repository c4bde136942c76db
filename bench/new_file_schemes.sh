#!/bin/bash
# The floor under "10,000 x 1 KiB in one process" of install_paired.sh: microseconds per new file
# for each way of putting a file under its name (see new_file_schemes.c), medians of ROUNDS rounds
# that take turns, each into a fresh directory on the scratch directory's file system.
# Usage: bench/new_file_schemes.sh [SCRATCH_DIR] [ROUNDS]   (the anonymous scheme needs root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/bench-schemes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
rounds=${2:-7}
schemes=(name rename anonymous)
cc -O2 -D_GNU_SOURCE -o "$scratch/new_file_schemes" "$here/new_file_schemes.c"
for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < ${#schemes[@]}; i++)); do
        scheme=${schemes[(i + round) % ${#schemes[@]}]}
        rm -rf "$scratch/dir" && mkdir "$scratch/dir" && sync
        "$scratch/new_file_schemes" "$scratch/dir" "$scheme" >>"$scratch/$scheme"
    done
done
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%d rounds on %s; microseconds per new 1 KiB file, medians\n' "$rounds" \
    "$(df -T "$scratch" | awk 'NR == 2 { print $2 }')"
printf '  under its own name (cp)           %6.1f\n' "$(median <"$scratch/name")"
printf '  temporary name, then rename       %6.1f  (install)\n' "$(median <"$scratch/rename")"
printf '  without a name, then linked       %6.1f\n' "$(median <"$scratch/anonymous")"
