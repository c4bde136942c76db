#!/bin/bash
# Throughput of installing one large file, side by side with cp of the same file on the same file
# system; with -h sha256 -M, checks that the file is read once and the digest is the only extra.
# Usage: bench/install_copy.sh [BUILD_DIR] [SCRATCH_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
INSTALL=$build/install
scratch=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/bench-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
size_mib=${3:-1024}
command -v nettle-hash >/dev/null 2>&1 ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nettle-bin >/dev/null
cd "$scratch"
head -c "$((size_mib * 1048576))" /dev/urandom > source
cat source > /dev/null

# Median of PAIRS wall-clock runs of a command, in seconds; the target is removed before each run.
# The commands take turns run by run (see measure_all), so a load that comes and goes weighs on
# them alike.
pairs=${4:-7}
run_once() {
    local start end
    rm -f target log
    sync
    start=$EPOCHREALTIME
    "$@"
    end=$EPOCHREALTIME
    echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Each round runs every way once, starting one further along than the round before.
ways=(sum library cp install digest)
declare -A times
run_way() {
    case $1 in
    sum) run_once sh -c 'sha256sum source > /dev/null' ;;
    # The digest library alone, through its own tool: the cost that -h adds at the least.
    library) run_once sh -c 'nettle-hash -a sha256 source > /dev/null' ;;
    cp) run_once /usr/bin/cp source target ;;
    install) run_once "$INSTALL" source target ;;
    digest) run_once "$INSTALL" -M log -h sha256 source target ;;
    esac
}
for ((round = 0; round < pairs; round++)); do
    for ((i = 0; i < ${#ways[@]}; i++)); do
        way=${ways[(i + round) % ${#ways[@]}]}
        times[$way]="${times[$way]:-} $(run_way "$way")"
    done
done
# shellcheck disable=SC2086
{
    sum_time=$(median ${times[sum]})
    library_time=$(median ${times[library]})
    cp_time=$(median ${times[cp]})
    install_time=$(median ${times[install]})
    digest_time=$(median ${times[digest]})
}
"$INSTALL" source target
cmp source target
"$INSTALL" -M log -h sha256 source target
cmp source target
[ "$(sed "s/.* sha256=//" log)" = "$(sha256sum source | cut -d' ' -f1)" ]

printf 'file of %d MiB on %s, medians of %d runs\n' "$size_mib" "$(df -T . | awk 'NR == 2 { print $2 }')" "$pairs"
printf '  cp                     %6.3f s  %7.1f MiB/s\n' "$cp_time" "$(echo "$size_mib / $cp_time" | bc -l)"
printf '  install                %6.3f s  %7.1f MiB/s  throughput ratio to cp %.2f (target >= 0.90)\n' \
    "$install_time" "$(echo "$size_mib / $install_time" | bc -l)" "$(echo "$cp_time / $install_time" | bc -l)"
printf '  install -h sha256 -M   %6.3f s  extra over install %.3f s\n' \
    "$digest_time" "$(echo "$digest_time - $install_time" | bc -l)"
printf '    nettle-hash alone %.3f s: extra / digest alone %.2f; sha256sum alone %.3f s\n' \
    "$library_time" "$(echo "($digest_time - $install_time) / $library_time" | bc -l)" "$sum_time"

if command -v strace > /dev/null; then
    rm -f target log
    strace -f -e trace=read,pread64 -o trace "$INSTALL" -M log -h sha256 source target
    read_bytes=$(awk -F'= ' '/^[0-9]+ +p?read(64)?\(/ { if ($NF + 0 > 0) sum += $NF } END { printf "%d", sum }' trace)
    printf '  bytes read by install -h sha256 -M: %d (file %d): read %.3f times\n' \
        "$read_bytes" "$((size_mib * 1048576))" "$(echo "$read_bytes / ($size_mib * 1048576)" | bc -l)"
fi
