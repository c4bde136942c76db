#!/bin/bash
# Small files, against the floor of the installer's contract. On ext4 and tmpfs, PAIRS pairs each,
# alternating which runs first, medians with their range:
# - FILES files of 1 KiB installed by one process, against install_floor.c doing per file only
#   what the contract asks (open the source, fstat it, fstatat the target, read, create
#   INS@XXXXXX, write, fchmod, renameat); against the same floor without its two examinations;
#   the floor with the one status call of the filled temporary that the installer adds; and the
#   floor making the installer's own calls (that status call, and the source examined by name
#   before it is opened instead of by fstat after), against the floor and against the installer;
# - one process per file for the same files, against a loop of cp; a loop of the floor, linked as
#   the installer is, against the same cp loop: what the contract's own calls take when each file
#   has a process of its own, and the installer's loop against it; and a loop of a program that
#   only returns, linked the same way: what starting any such process costs, the least that one
#   process per file can take.
# Usage: bench/install_small_files.sh [BUILD_DIR] [SCRATCH_BASE] [PAIRS] [FILES]
set -euo pipefail
BENCH_HERE=$(cd "$(dirname "$0")" && pwd)
. "$BENCH_HERE/install_bench_lib.sh"
private_mounts "$@"
INSTALL=$(cd "${1:-build/release}" && pwd)/install
pairs=${3:-7}
files=${4:-10000}
scratch_dirs "${2:-${TMPDIR:-/tmp}}"
build_floor install_floor
# The least a process can do: start, return. Linked as the release build links the installer.
printf 'int main(void) { return 0; }\n' >"$SCRATCH/nothing.c"
LINKED_AS_INSTALLER=(-O2 -fPIE -pie -Wl,-z,relro -Wl,-z,now)
cc "${LINKED_AS_INSTALLER[@]}" -o "$SCRATCH/nothing" "$SCRATCH/nothing.c"
cc "${LINKED_AS_INSTALLER[@]}" -o "$SCRATCH/floor_linked" "$BENCH_HERE/install_floor.c"

reset() { rm -rf out && mkdir out; }
many_install() { "$INSTALL" -m 0644 "${names[@]}" out/; }
many_floor() { "$SCRATCH/install_floor" full 0644 out "${names[@]}"; }
many_bare() { "$SCRATCH/install_floor" bare 0644 out "${names[@]}"; }
many_statx() { "$SCRATCH/install_floor" statx 0644 out "${names[@]}"; }
many_named() { "$SCRATCH/install_floor" named 0644 out "${names[@]}"; }
each_install() { for name in "${names[@]}"; do "$INSTALL" -m 0644 "$name" out/; done; }
each_cp() { for name in "${names[@]}"; do /usr/bin/cp "$name" out/; done; }
each_floor() { for name in "${names[@]}"; do "$SCRATCH/floor_linked" full 0644 out "$name"; done; }
each_nothing() { for name in "${names[@]}"; do "$SCRATCH/nothing" "$name" out/; done; }

printf '%d files of 1 KiB; %d pairs, seconds and ratios as medians (range)\n' "$files" "$pairs"
for i in "${!FS_DIRS[@]}"; do
    cd "${FS_DIRS[$i]}"
    small_sources src "$files" 1024
    names=(src/f*)
    printf '%s\n' "${FS_NAMES[$i]}"
    printf '  one process, against the floor:                   %s\n' \
        "$(paired "$pairs" reset many_floor many_install)"
    printf '  one process, against the floor without examining: %s\n' \
        "$(paired "$pairs" reset many_bare many_install)"
    printf '  floor plus a status call, against the floor:      %s\n' \
        "$(paired "$pairs" reset many_floor many_statx)"
    printf '  floor in its calls, against the floor:            %s\n' \
        "$(paired "$pairs" reset many_floor many_named)"
    printf '  one process, against the floor in its calls:      %s\n' \
        "$(paired "$pairs" reset many_named many_install)"
    printf '  one process per file, against a cp loop:          %s\n' \
        "$(paired "$pairs" reset each_cp each_install)"
    cmp src/f00042 out/f00042
    printf '  the floor per file, against a cp loop:            %s\n' \
        "$(paired "$pairs" reset each_cp each_floor)"
    printf '  one process per file, against the floor per file: %s\n' \
        "$(paired "$pairs" reset each_floor each_install)"
    printf '  a program that only returns, against a cp loop:   %s\n' \
        "$(paired "$pairs" reset each_cp each_nothing)"
done
