# shellcheck shell=bash
# Shared by the installer's benchmarks (sourced, not run): paired runs that alternate, medians of
# their times and of their ratios with the spread, and scratch directories on ext4 and tmpfs.

# private_mounts "$@": as root, runs the calling script again in a mount namespace of its own, so
# that the file systems it mounts for its scratch space are seen by nothing else and end with it.
private_mounts() {
    if [ "$(id -u)" -eq 0 ] && [ -z "${BENCH_PRIVATE_MOUNTS:-}" ] && unshare -m true 2>/dev/null; then
        BENCH_PRIVATE_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
    fi
}

# scratch_dirs BASE: makes $SCRATCH (removed at exit) and sets FS_DIRS to a directory on ext4 and
# one on tmpfs, where they can be had: BASE itself when it is ext4, else a loop-mounted ext4 image
# (root only); a private tmpfs (root), else /dev/shm when it is a tmpfs. FS_NAMES names them.
scratch_dirs() {
    SCRATCH=$(mktemp -d "$1/bench-install.XXXXXX")
    trap 'cleanup_scratch' EXIT
    FS_DIRS=() FS_NAMES=()
    if [ "$(df -T "$SCRATCH" | awk 'NR == 2 { print $2 }')" = ext4 ]; then
        mkdir "$SCRATCH/ext4"
        FS_DIRS+=("$SCRATCH/ext4") FS_NAMES+=(ext4)
    elif [ -n "${BENCH_PRIVATE_MOUNTS:-}" ]; then
        truncate -s 2G "$SCRATCH/ext4.img"
        mkfs.ext4 -q "$SCRATCH/ext4.img"
        mkdir "$SCRATCH/ext4"
        mount -o loop "$SCRATCH/ext4.img" "$SCRATCH/ext4"
        FS_DIRS+=("$SCRATCH/ext4") FS_NAMES+=("ext4 (loop image)")
    else
        echo "no ext4 here: $1 is not ext4, and an image needs root" >&2
    fi
    if [ -n "${BENCH_PRIVATE_MOUNTS:-}" ]; then
        mkdir "$SCRATCH/tmpfs"
        mount -t tmpfs -o size=2g tmpfs "$SCRATCH/tmpfs"
        FS_DIRS+=("$SCRATCH/tmpfs") FS_NAMES+=(tmpfs)
    elif [ "$(df -T /dev/shm 2>/dev/null | awk 'NR == 2 { print $2 }')" = tmpfs ]; then
        SHM_DIR=$(mktemp -d /dev/shm/bench-install.XXXXXX)
        FS_DIRS+=("$SHM_DIR") FS_NAMES+=(tmpfs)
    else
        echo "no tmpfs here: run as root, or with /dev/shm on tmpfs" >&2
    fi
}

cleanup_scratch() {
    cd /
    [ -z "${SHM_DIR:-}" ] || rm -rf "$SHM_DIR"
    for dir in "$SCRATCH/ext4" "$SCRATCH/tmpfs"; do
        if mountpoint -q "$dir" 2>/dev/null; then umount "$dir"; fi
    done
    rm -rf "$SCRATCH"
}

# small_sources DIR COUNT BYTES: COUNT files of BYTES random bytes, DIR/f0 to DIR/fN.
small_sources() {
    mkdir -p "$1"
    head -c $(($2 * $3)) /dev/urandom | split -b "$3" -a 5 -d - "$1/f"
}

# seconds RESET COMMAND...: wall-clock seconds of COMMAND, after RESET (not timed) and a sync.
seconds() {
    local reset=$1 start end
    shift
    "$reset"
    sync
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    echo "$end - $start" | bc -l
}

# stats VALUE...: "median (lowest-highest)".
stats() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# paired PAIRS RESET FLOOR MEASURED: PAIRS pairs of runs, the floor first in even pairs and second
# in odd ones, so that neither always meets a cold or a warm machine. Prints the floor's and the
# measured command's seconds and the ratio measured/floor of each pair, each as a median with its
# range.
paired() {
    local pairs=$1 reset=$2 floor=$3 measured=$4 f m floors=() measures=() ratios=() pair
    for ((pair = 0; pair < pairs; pair++)); do
        if ((pair % 2 == 0)); then
            f=$(seconds "$reset" "$floor")
            m=$(seconds "$reset" "$measured")
        else
            m=$(seconds "$reset" "$measured")
            f=$(seconds "$reset" "$floor")
        fi
        floors+=("$f") measures+=("$m") ratios+=("$(echo "$m / $f" | bc -l)")
    done
    printf 'floor %s s  measured %s s  ratio %s' "$(stats "${floors[@]}")" \
        "$(stats "${measures[@]}")" "$(stats "${ratios[@]}")"
}

# build_floor NAME: compiles bench/NAME.c into $SCRATCH/NAME.
build_floor() {
    cc -O2 -o "$SCRATCH/$1" "$BENCH_HERE/$1.c"
}
