#!/bin/bash
# Stripping: one process per file, install -s against the floor of running the strip program
# itself on the same file, PAIRS pairs alternating which runs first, medians with their range.
# Two strip programs: the real strip, and a program that only returns (what install adds to a
# strip, finding and starting it included, against a loop that starts the same program), each
# into a directory held by the caller and into a world-writable sticky one, where the strip
# program works in a private directory.
# Usage: bench/install_strip.sh [BUILD_DIR] [SCRATCH_BASE] [PAIRS] [FILES]
set -euo pipefail
BENCH_HERE=$(cd "$(dirname "$0")" && pwd)
. "$BENCH_HERE/install_bench_lib.sh"
INSTALL=$(cd "${1:-build/release}" && pwd)/install
pairs=${3:-7}
files=${4:-200}
SCRATCH=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/bench-strip.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
cd "$SCRATCH"
printf 'static int unused(int x) { return x; }\nint main(void) { return unused(0); }\n' >prog.c
cc -g -o prog prog.c
printf 'int main(void) { return 0; }\n' >nothing.c
cc -O2 -o nothing nothing.c
mkdir -m 0755 held
mkdir -m 1777 sticky
real_strip=$(command -v strip)
reset() { rm -f held/* sticky/*; }
floor() { for ((i = 0; i < files; i++)); do "$STRIP" -o "$DIR/p$i" -- prog; done; }
each_install() { for ((i = 0; i < files; i++)); do STRIPBIN=$STRIP "$INSTALL" -s prog "$DIR/p$i"; done; }
for STRIP in "$real_strip" "$SCRATCH/nothing"; do
    for DIR in held sticky; do
        printf '%-8s %-7s per file: %s\n' "${STRIP##*/}" "$DIR" \
            "$(paired "$pairs" reset floor each_install)"
    done
done
