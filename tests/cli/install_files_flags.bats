#!/usr/bin/env bats
# Installing files with real file flags (the Linux inode flags of ext4), and on a file system
# that keeps none.
load helpers

# Works in a directory whose file system keeps immutable, append-only and no-dump flags: the test
# directory when it does, else a small ext4 image on a loop device (in the file's own mount
# namespace; the test skips where no loop device is free, and detaches the one it took).
local_setup() {
    need_root
    command -v chattr >/dev/null || skip "needs e2fsprogs"
    FLAGS_DIR=$TEST_DIR/work
    mkdir "$FLAGS_DIR"
    : > "$FLAGS_DIR/probe"
    if ! chattr +i +a +d "$FLAGS_DIR/probe" 2>/dev/null; then
        private_mounts || skip "mounts only in a mount namespace of the tests' own"
        # Named after the run, which the check after `make check` looks for among loop devices.
        local image="$TEST_DIR/sutest-${SUITE_RUN:-$$}.img"
        truncate -s 8M "$image"
        mkfs.ext4 -q "$image"
        LOOP=$(losetup --find --show "$image" 2>/dev/null) || skip "no free loop device"
        mount "$LOOP" "$FLAGS_DIR"
        MOUNTED="$FLAGS_DIR"
    else
        chattr -i -a "$FLAGS_DIR/probe"
    fi
    rm -f "$FLAGS_DIR/probe"
    cd "$FLAGS_DIR"
    printf 'new contents\n' > prog
}

local_teardown() {
    cd "$TEST_DIR"
    chattr -R -i -a "$TEST_DIR" 2>/dev/null || true
    for dir in "${MOUNTED:-}" "${NOFLAGS:-}"; do
        [ -n "$dir" ] || continue
        umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true
    done
    if [ -n "${LOOP:-}" ]; then
        losetup -d "$LOOP"
        LOOP=
    fi
}

# The lsattr letters among i, a and d that a file carries, in that order.
flags_of() {
    local letters
    letters=$(lsattr -d "$1" | cut -d' ' -f1)
    local out=""
    for letter in i a d; do
        [[ "$letters" == *"$letter"* ]] && out="$out$letter"
    done
    echo "$out"
}

@test "an immutable old target is replaced by a file without its flags" {
    printf 'old\n' > target
    chattr +i target
    run "$INSTALL" prog target
    [ "$status" -eq 0 ]
    cmp prog target
    [ "$(flags_of target)" = "" ]
}

@test "an append-only old target is replaced and its backup keeps the old contents" {
    printf 'old\n' > target
    chattr +a target
    run "$INSTALL" -b prog target
    [ "$status" -eq 0 ]
    cmp prog target
    [ "$(cat target.old)" = old ]
}

@test "an immutable old target whose backup fails carries its flag again and stays whole" {
    printf 'old\n' > target
    chattr +i target
    run "$INSTALL" -B .missing/x prog target
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: link: target to target.missing/x: "* ]]
    [ "$(flags_of target)" = i ]
    [ "$(cat target)" = old ]
    [ "$(ls -I lost+found)" = "$(printf 'prog\ntarget')" ]
}

@test "the source's flags are copied, all but no-dump" {
    chattr +d +a prog
    run "$INSTALL" prog target
    [ "$status" -eq 0 ]
    [ "$(flags_of target)" = a ]
}

@test "-f sets exactly the flags it names, also on a target left in place by -C" {
    chattr +d prog
    run "$INSTALL" -f nodump prog target
    [ "$status" -eq 0 ]
    [ "$(flags_of target)" = d ]
    run "$INSTALL" -C -f uchg prog target
    [ "$status" -eq 0 ]
    [ "$(flags_of target)" = i ]
}

@test "-C clears an immutable target's flags to change its mode, and leaves its inode" {
    cp prog target
    chmod 600 target
    chattr +i target
    before=$(stat -c %i target)
    run "$INSTALL" -C -m 0644 prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c '%i %a' target)" = "$before 644" ]
    [ "$(flags_of target)" = "" ]
}

@test "an immutable source's flag survives on a kept immutable target whose mode is corrected" {
    cp prog target
    chmod 600 target
    chattr +i prog target
    run "$INSTALL" -C -m 0644 prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c %a target)" = 644 ]
    [ "$(flags_of target)" = i ]
}

@test "-U with -f sets no flags" {
    run "$INSTALL" -U -f uchg prog target
    [ "$status" -eq 0 ]
    [ "$(flags_of target)" = "" ]
}

@test "-f on a file system without flags warns with the target name and succeeds" {
    NOFLAGS=$TEST_DIR/ramfs
    mkdir "$NOFLAGS"
    mount -t ramfs ramfs "$NOFLAGS"
    run "$INSTALL" -f nodump prog "$NOFLAGS/target"
    [ "$status" -eq 0 ]
    [ "$output" = "$INSTALL_NAME: $NOFLAGS/target: chflags: Operation not supported" ]
    cmp prog "$NOFLAGS/target"
    # Copying the source's flags there fails silently.
    chattr +d prog
    run "$INSTALL" prog "$NOFLAGS/other"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "a backup that cannot be made room for gives the old target its flags back" {
    printf 'old\n' > target
    chattr +i target
    # A directory under the backup's name cannot be unlinked.
    mkdir target.old
    : > target.old/keep
    run "$INSTALL" -b prog target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: unlink: target.old: Is a directory" ]
    [ "$(flags_of target)" = i ]
    [ "$(cat target)" = old ]
    [ "$(ls)" = "$(printf 'prog\ntarget\ntarget.old')" ]
}
