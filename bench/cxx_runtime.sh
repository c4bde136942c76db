#!/bin/bash
# What the shared C++ runtime costs each process. The installer is built from these sources three
# ways: with the C++ runtime linked in (the default), linked against the shared one
# (-DSTATIC_CXX_RUNTIME=OFF, as the Debian package is built), and against the shared one with
# every runtime library loaded whether a symbol of it is used or not (-Wl,--no-as-needed: what a
# program that did use the runtime would pay). Prints the libraries each loads and whether the
# first two are the same program, then runs FILES one-file installs, one process per file, on a
# tmpfs (as root a private one), PAIRS pairs alternating which runs first, medians with their range.
# Usage: bench/cxx_runtime.sh [SCRATCH_BASE] [PAIRS] [FILES]
set -euo pipefail
BENCH_HERE=$(cd "$(dirname "$0")" && pwd)
. "$BENCH_HERE/install_bench_lib.sh"
private_mounts "$@"
pairs=${2:-9}
files=${3:-2000}
scratch_dirs "${1:-${TMPDIR:-/tmp}}"

# build NAME CMAKE_ARGS...: the installer of a tree of its own, $SCRATCH/NAME/install.
build() {
    local name=$1
    shift
    cmake -S "$BENCH_HERE/.." -B "$SCRATCH/$name" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "$@" >/dev/null
    cmake --build "$SCRATCH/$name" -j "$(nproc)" --target install_program >/dev/null
}
build static
build shared -DSTATIC_CXX_RUNTIME=OFF
build loaded -DSTATIC_CXX_RUNTIME=OFF -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-as-needed
for name in static shared loaded; do
    printf '%-7s loads: %s\n' "$name" \
        "$(objdump -p "$SCRATCH/$name/install" | awk '$1 == "NEEDED" { printf "%s ", $2 }')"
done
if cmp -s "$SCRATCH/static/install" "$SCRATCH/shared/install"; then
    echo "static and shared: the same program, byte for byte"
else
    echo "static and shared: different programs"
fi

cd "${FS_DIRS[${#FS_DIRS[@]} - 1]}"
small_sources src "$files" 1024
names=(src/*)
reset() { rm -rf out && mkdir out; }
each() { for name in "${names[@]}"; do "$SCRATCH/$1/install" -m 0644 "$name" out/; done; }
each_static() { each static; }
each_shared() { each shared; }
each_loaded() { each loaded; }
printf '%d one-file installs per run, %d pairs, seconds and ratios as medians (range)\n' \
    "$files" "$pairs"
printf 'shared against static:          %s\n' "$(paired "$pairs" reset each_static each_shared)"
printf 'runtime loaded against static:  %s\n' "$(paired "$pairs" reset each_static each_loaded)"
