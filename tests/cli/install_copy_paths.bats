#!/usr/bin/env bats
# The two ways a file is copied into its temporary: through the buffer for a file that one read
# takes whole (or whenever a digest is computed), by the kernel for a larger one. At the size where
# one gives way to the other, a full file system reads the same whichever way was taken. The
# file systems are private tmpfs mounts in a mount namespace of the test's own.
load helpers

# The copy buffer's size: the largest file of one read is one byte less.
BLOCK=131072

local_setup() {
    need_root
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    head -c $((BLOCK - 1)) /dev/urandom >below
    head -c "$BLOCK" /dev/urandom >"at"
    printf 'old contents\n' >old
}

# in_private_mounts FUNCTION ARG...: runs FUNCTION with ARG in a new mount namespace, where its
# mounts are its own and end with it.
in_private_mounts() {
    # shellcheck disable=SC2163 # the function named by $1
    export -f "$1" full_fs
    export INSTALL BLOCK
    unshare -m --propagation private bash -c 'set -euo pipefail; "$@"' in_private_mounts "$@"
}

# full_fs FREE_KIB: a 1 MiB tmpfs at full/ holding the old target and a copy of both sources,
# filled up so that exactly FREE_KIB KiB stay free.
full_fs() {
    mkdir -p full
    mount -t tmpfs -o size=1024k,mode=0755 tmpfs full
    cp old full/target
    cp below at full/
    if [ "$1" -gt 0 ]; then head -c $(($1 * 1024)) /dev/zero >full/room; fi
    dd if=/dev/zero of=full/filler bs=4k 2>/dev/null || true
    rm -f full/room
}

@test "a file that fits one read is copied through the buffer, a larger one by the kernel" {
    ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=copy_file_range,pwrite64 -o below.trace \
        "$INSTALL" below copy-below
    ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=copy_file_range,pwrite64 -o at.trace \
        "$INSTALL" at copy-at
    cmp below copy-below
    cmp at copy-at
    [ "$(grep -c 'pwrite64(' below.trace)" -eq 1 ]
    [ "$(grep -c 'copy_file_range(' below.trace)" -eq 0 ]
    grep -q 'copy_file_range(' at.trace
    [ "$(grep -c 'pwrite64(' at.trace)" -eq 0 ]
}

# Each case: the sources outside the small file system and on it, with and without a digest (which
# always takes the buffer); the message with the temporary's random part masked.
copy_onto_full() {
    full_fs "$1"
    for source in below at full/below full/at; do
        for digest in "" "-M log -h sha256"; do
            status=0
            # shellcheck disable=SC2086
            "$INSTALL" $digest "$source" full/target 2>err || status=$?
            printf '%s %s: %s %s\n' "$source" "${digest:-plain}" "$status" \
                "$(sed 's/INS@....../INS@XXXXXX/' err)"
            [ "$(cat full/target)" = "old contents" ]
            for name in full/*; do
                case ${name#full/} in target | below | at | filler) ;; *) false ;; esac
            done
        done
    done
}

@test "at the size where the ways meet, a copy that runs out of room reports the same short write" {
    in_private_mounts copy_onto_full 64 >got
    for source in below at full/below full/at; do
        size=$(stat -c %s "${source#full/}")
        for digest in plain "-M log -h sha256"; do
            echo "$source $digest: 71 $INSTALL_NAME: short write to full/INS@XXXXXX: 65536 bytes written, $size bytes asked to write"
        done
    done >expected
    diff -u expected got
}

@test "at the size where the ways meet, a copy that finds no room reports the same failed write" {
    in_private_mounts copy_onto_full 0 >got
    for source in below at full/below full/at; do
        for digest in plain "-M log -h sha256"; do
            echo "$source $digest: 71 $INSTALL_NAME: full/INS@XXXXXX: No space left on device"
        done
    done >expected
    diff -u expected got
}
