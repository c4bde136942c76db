#!/bin/bash
# Digests at the speed of the hardware: installing one large file with -h KIND -M log, for each
# kind, against the floor of the two jobs done each at its best one after the other (cp FILE DIR/,
# then nettle-hash -a KIND FILE); -C -h sha256 -M over an identical target against the same floor;
# process start (install -d of an existing directory) against a base build; and the copy block
# size, swept from 64 KiB to 4 MiB in builds that differ in nothing else.
#
# Every figure is the median of ROUNDS paired rounds, the commands of a round run one after the
# other in an order that turns from round to round, so that a machine shared with other work
# weighs on all of them alike; a ratio is the median of the rounds' own ratios.
#
# Usage: bench/install_digest.sh [BUILD_DIR] [SCRATCH_DIR] [SIZE_MIB] [ROUNDS]
# Environment: BASE_BUILD, a build directory of the revision to compare with; without it the
# revision BASE_REF (default main) of this repository is built in the scratch directory.
# SWEEP=0 leaves out the block size sweep.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/release}" && pwd)
INSTALL=$build/install
[ -x "$INSTALL" ] || { echo "no install in $build (run make build)" >&2; exit 1; }
scratch=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/bench-digest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
size_mib=${3:-1024}
rounds=${4:-5}
kinds=(md5 rmd160 sha1 sha256 sha512)

need() { # command package
    command -v "$1" >/dev/null 2>&1 && return
    echo "installing $2 for the benchmark" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$2" >/dev/null
}
need nettle-hash nettle-bin

base_ref=${BASE_REF:-main}
if [ -n "${BASE_BUILD:-}" ]; then
    base_install=$(cd "$BASE_BUILD" && pwd)/install
    base_ref=$BASE_BUILD
else
    echo "building $base_ref for the base figures" >&2
    mkdir "$scratch/base-src"
    git -C "$here" archive "$base_ref" | tar -x -C "$scratch/base-src"
    cmake -S "$scratch/base-src" -B "$scratch/base-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$scratch/base-build" -j "$(nproc)" --target install_program >/dev/null
    base_install=$scratch/base-build/install
fi
[ -x "$base_install" ] || { echo "no base install at $base_install" >&2; exit 1; }

cd "$scratch"
mkdir out
head -c "$((size_mib * 1048576))" /dev/urandom >source
# A file as large as -C still compares; a larger target is always replaced.
head -c 16777216 source >compared
cat source compared >/dev/null # into the page cache, where every run finds them

nettle_name() { [ "$1" = rmd160 ] && echo ripemd160 || echo "$1"; }

# Seconds that a command takes, after the previous run's copy is gone and written back, so that
# no run pays for another's writing.
seconds() {
    rm -f out/* log
    sync
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    echo "$EPOCHREALTIME - $start" | bc -l
}

floor() { /usr/bin/cp "${2:-source}" out/ && nettle-hash -a "$(nettle_name "$1")" "${2:-source}"; }
compare_over_identical() { # install file: -C over an identical target, which is put there untimed
    rm -f out/* log
    /usr/bin/cp "$2" out/target
    sync
    local start=$EPOCHREALTIME
    "$1" -C -h sha256 -M log "$2" out/target
    echo "$EPOCHREALTIME - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratios() { paste "$1" "$2" | awk '{ print $1 / $2 }' | median; } # median of the rounds' a / b

# The installer as it stands but for the size of its copy block, built from this checkout's
# committed sources, one build for each size of the sweep.
sweep_sizes=(65536 131072 262144 524288 1048576 2097152 4194304)
if [ "${SWEEP:-1}" = 1 ]; then
    echo "building the installer for each block size of the sweep" >&2
    mkdir sweep-src
    git -C "$here" archive HEAD | tar -x -C sweep-src
    grep -q '^inline constexpr size_t IO_BLOCK_SIZE = ' sweep-src/install/copy.h
    for block in "${sweep_sizes[@]}"; do
        cp -a sweep-src "sweep-src.$block"
        sed -i "s/^inline constexpr size_t IO_BLOCK_SIZE = .*/inline constexpr size_t IO_BLOCK_SIZE = $block;/" \
            "sweep-src.$block/install/copy.h"
        cmake -S "sweep-src.$block" -B "sweep-build.$block" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "sweep-build.$block" -j "$(nproc)" --target install_program >/dev/null
    done
fi

for ((round = 0; round < rounds; round++)); do
    echo "round $((round + 1)) of $rounds" >&2
    for kind in "${kinds[@]}"; do
        jobs=(floor new base)
        # Each round starts with another of the three.
        for ((i = 0; i < 3; i++)); do
            case ${jobs[(i + round) % 3]} in
                floor) seconds floor "$kind" >>"floor.$kind" ;;
                new) seconds "$INSTALL" -h "$kind" -M log source out >>"new.$kind" ;;
                base) seconds "$base_install" -h "$kind" -M log source out >>"base.$kind" ;;
            esac
        done
    done
    jobs=(new base floor)
    for ((i = 0; i < 3; i++)); do
        case ${jobs[(i + round) % 3]} in
            new) compare_over_identical "$INSTALL" source >>new.compare
                 compare_over_identical "$INSTALL" compared >>new.compared ;;
            base) compare_over_identical "$base_install" source >>base.compare
                  compare_over_identical "$base_install" compared >>base.compared ;;
            floor) seconds floor sha256 compared >>floor.compared ;;
        esac
    done
done
# The digests are those of the bytes installed.
rm -f log
"$INSTALL" -h sha256 -M log source out
[ "$(sed 's/.* sha256=//' log)" = "$(sha256sum source | cut -d' ' -f1)" ]

if [ "${SWEEP:-1}" = 1 ]; then
    echo "block size sweep" >&2
    for ((round = 0; round < 3; round++)); do
        for kind in sha256 md5; do
            for ((i = 0; i < ${#sweep_sizes[@]}; i++)); do
                block=${sweep_sizes[(i + round) % ${#sweep_sizes[@]}]}
                seconds "sweep-build.$block/install" -h "$kind" -M log source out >>"sweep.$kind.$block"
            done
        done
    done
fi

# Process start: install -d of an existing directory, 500 runs of each build in pairs, the two
# taking turns to go first; milliseconds per run.
mkdir existing
run_ms() {
    local start=$EPOCHREALTIME
    "$1" -d existing
    echo "($EPOCHREALTIME - $start) * 1000" | bc -l
}
for ((run = 0; run < 500; run++)); do
    if ((run % 2 == 0)); then
        run_ms "$INSTALL" >>start.new
        run_ms "$base_install" >>start.base
    else
        run_ms "$base_install" >>start.base
        run_ms "$INSTALL" >>start.new
    fi
done

printf 'file of %d MiB on %s; medians of %d rounds; base: %s\n' "$size_mib" \
    "$(df -T . | awk 'NR == 2 { print $2 }')" "$rounds" "$base_ref"
printf '%-8s %8s %8s %8s %10s %10s  %s\n' kind floor base new base/floor new/floor "target new/floor <= 1.25"
for kind in "${kinds[@]}"; do
    ratio=$(ratios "new.$kind" "floor.$kind")
    printf '%-8s %8.3f %8.3f %8.3f %10.2f %10.2f  %s\n' "$kind" "$(median <"floor.$kind")" \
        "$(median <"base.$kind")" "$(median <"new.$kind")" "$(ratios "base.$kind" "floor.$kind")" \
        "$ratio" "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.25) ? "met" : "MISSED" }')"
done
ratio=$(ratios new.compare floor.sha256)
printf '%-8s %8.3f %8.3f %8.3f %10.2f %10.2f  %s\n' "-C sha256" "$(median <floor.sha256)" \
    "$(median <base.compare)" "$(median <new.compare)" "$(ratios base.compare floor.sha256)" \
    "$ratio" "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.25) ? "met" : "MISSED" }')"
printf '%-8s %8.3f %8.3f %8.3f %10.2f %10.2f\n' "-C 16MiB" "$(median <floor.compared)" \
    "$(median <base.compared)" "$(median <new.compared)" "$(ratios base.compared floor.compared)" \
    "$(ratios new.compared floor.compared)"
echo "(floor: cp FILE DIR/ then nettle-hash -a KIND FILE; base and new: install -h KIND -M log FILE DIR;"
echo " -C: install -C -h sha256 -M log over an identical target, which replaces a target over 16 MiB"
echo " and, at 16 MiB, compares and leaves it; seconds)"

if [ "${SWEEP:-1}" = 1 ]; then
    printf 'install -h KIND -M log by copy block size, seconds:\n  %-8s' "block"
    printf ' %7s' "${sweep_sizes[@]}"
    echo
    for kind in sha256 md5; do
        printf '  %-8s' "$kind"
        for block in "${sweep_sizes[@]}"; do printf ' %7.3f' "$(median <"sweep.$kind.$block")"; done
        echo
    done
fi

difference=$(paste start.new start.base | awk '{ print $1 - $2 }' | median)
printf 'process start (install -d of an existing directory, 500 runs each): base %.3f ms, new %.3f ms per run,\n' \
    "$(median <start.base)" "$(median <start.new)"
printf '  median of the paired differences %+.3f ms (target <= +0.100): %s\n' "$difference" \
    "$(awk -v d="$difference" 'BEGIN { print (d <= 0.1) ? "met" : "MISSED" }')"
