#!/usr/bin/env bats
# Installing files when something fails: a full file system, and the refusals an ordinary user
# meets. Every failure ends with its message and status, the old target intact and no temporary.
load helpers

local_setup() {
    need_root
    printf 'old contents\n' > old
    head -c 3145728 /dev/urandom > big
}

local_teardown() {
    cd "$TEST_DIR"
    chattr -R -i -a "$TEST_DIR" 2>/dev/null || true
    [ -z "${FULL:-}" ] || umount "$FULL" 2>/dev/null || umount -l "$FULL" 2>/dev/null || true
}

# A file system of size_kib KiB at $FULL, holding the old target.
small_fs() {
    FULL=$TEST_DIR/full
    mkdir "$FULL"
    mount -t tmpfs -o "size=${1}k,mode=0755" tmpfs "$FULL"
    cp old "$FULL/target"
}

# Runs install as the user nobody in the test directory.
as_nobody() {
    chmod 755 "$TEST_DIR"
    run setpriv --reuid=65534 --regid=65534 --clear-groups "$(reachable_copy "$INSTALL")" "$@"
}

@test "a copy that runs out of room, in the kernel or through the buffer, reports the short write and leaves the old target" {
    small_fs 4096
    cp big "$FULL/source"
    # The rest of the room is no whole number of blocks, so a write or a copy in the kernel (made
    # without a digest, at least from a source on the same file system) stops part of the way.
    for source in big "$FULL/source"; do
        for digest in "" "-M log -h sha256"; do
            # shellcheck disable=SC2086
            run "$INSTALL" $digest "$source" "$FULL/target"
            [ "$status" -eq 71 ]
            [[ "$output" =~ ^"$INSTALL_NAME: short write to $FULL/INS@"......": "[1-9][0-9]*" bytes written, 3145728 bytes asked to write"$ ]]
            [ "$(cat "$FULL/target")" = "old contents" ]
            [ "$(ls "$FULL")" = "$(printf 'source\ntarget')" ]
        done
    done
}

@test "a copy onto a full file system reports the failed write and leaves no temporary" {
    small_fs 512
    dd if=/dev/zero of="$FULL/filler" bs=4k 2>/dev/null || true
    for digest in "" "-M log -h md5"; do
        # shellcheck disable=SC2086
        run "$INSTALL" $digest big "$FULL/target"
        [ "$status" -eq 71 ]
        [[ "$output" == "$INSTALL_NAME: $FULL/INS@"??????": No space left on device" ]]
        [ "$(cat "$FULL/target")" = "old contents" ]
        [ "$(ls "$FULL")" = "$(printf 'filler\ntarget')" ]
    done
}

@test "a source that cannot be opened fails with 71 and its name" {
    chmod 000 big
    mkdir -m 777 out
    as_nobody big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: big: Permission denied" ]
    [ -z "$(ls out)" ]
}

@test "a target that cannot be opened for comparing fails with 71 and its name" {
    mkdir -m 777 out
    cp big out/target
    chmod 000 out/target
    as_nobody -C big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: Permission denied" ]
    [ "$(ls out)" = target ]
}

@test "a temporary that cannot be created fails with 71 naming it" {
    mkdir out
    as_nobody big out/target
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: out/INS@"??????": Permission denied" ]]
    # With -s the private directory, where one is made (as below a sticky /tmp), is named instead.
    STRIPBIN=/bin/true as_nobody -s big out/target
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: out/INS@"??????@(|.d)": Permission denied" ]]
    [ -z "$(ls out)" ]
}

@test "an owner that cannot be set fails with 71, the old target staying and no temporary" {
    mkdir -m 777 out
    cp old out/target
    as_nobody -o 0 big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: chown/chgrp: Operation not permitted" ]
    [ "$(ls out)" = target ]
    [ "$(cat out/target)" = "old contents" ]
}

@test "flags that cannot be set with -f fail with 71 and remove the installed file" {
    mkdir -m 777 out
    as_nobody -f schg big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: chflags: Operation not permitted" ]
    [ -z "$(ls out)" ]
}

@test "permission bits that cannot be set fail with 71 naming the target" {
    mkdir -m 777 out
    cp big out/target
    chown 65534 out/target
    chmod 600 out/target
    chattr +i out/target || skip "needs a file system with flags"
    # The kept target's immutable flag can be cleared only with privilege, so chmod is refused.
    as_nobody -C -m 0644 big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: chmod: Operation not permitted" ]
    # The kept target stays as it was, its flag included.
    [ "$(stat -c '%u %a %h' out/target)" = "65534 600 1" ]
    [ "$(lsattr out/target | cut -c5)" = i ]
    cmp big out/target
}

@test "a kept target whose mode cannot be changed stays exactly as it was, reported with 71" {
    mkdir -m 777 out
    cp big out/target
    chmod 644 out/target
    inode=$(stat -c %i out/target)
    # Root's identical file, kept since it has the owner it would keep; nobody may not chmod it.
    as_nobody -C -m 0600 big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: chmod: Operation not permitted" ]
    [ "$(stat -c '%i %u %a' out/target)" = "$inode 0 644" ]
    cmp big out/target
    [ "$(ls out)" = target ]
    # An owner it does not have makes it count as different: the new file cannot be given the
    # owner, and the old one stays.
    chown 65534 out/target
    as_nobody -C -o 0 -m 0644 big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: chown/chgrp: Operation not permitted" ]
    [ "$(stat -c '%i %u %a' out/target)" = "$inode 65534 644" ]
    [ "$(ls out)" = target ]
}

@test "a rename that the directory forbids fails with 71 and the old target stays" {
    mkdir out
    cp old out/target
    chattr +a out || skip "needs a file system with flags"
    run "$INSTALL" big out/target
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: rename: out/INS@"??????" to out/target: Operation not permitted" ]]
    [ "$(cat out/target)" = "old contents" ]
}

@test "with -s, a target that cannot be opened for the second comparison fails with 71 and removes the temporary" {
    mkdir -m 777 out
    cp old out/target
    chmod 000 out/target
    printf '#!/bin/sh\nexit 0\n' > fake-strip
    chmod 755 fake-strip
    STRIPBIN=$PWD/fake-strip as_nobody -C -s big out/target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: out/target: Permission denied" ]
    [ "$(ls out)" = target ]
    [ "$(cat out/target)" = "old contents" ]
}

@test "a copy buffer that cannot be allocated ends with 1 and Not enough memory" {
    [ "${SANITIZED:-0}" != 1 ] || skip "the sanitizers reserve memory of their own"
    mkdir out
    # Somewhere between too little address space to start and enough for the buffer, the buffer
    # alone is refused; that room is as wide as the buffer, 128 KiB, so the steps are finer.
    found=""
    for limit in $(seq 1500 16 12000); do
        run bash -c 'ulimit -v "$1"; exec "$0" old out/target' "$INSTALL" "$limit"
        if [ "$status" -eq 1 ]; then
            found=$output
            break
        fi
    done
    [ "$found" = "$INSTALL_NAME: Not enough memory: Cannot allocate memory" ]
    [ ! -e out/target ]
}
