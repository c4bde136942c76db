#!/usr/bin/env bats
load helpers

local_teardown() {
    if [ -n "${MOUNTED:-}" ]; then umount "$TEST_DIR/$MOUNTED"; fi
}

@test "-d creates every missing directory and -v names each one in creation order" {
    mkdir a
    "$INSTALL" -d -v a/b/c x//y/ >out
    [ -d a/b/c ]
    [ -d x/y ]
    printf 'install: mkdir a/b\ninstall: mkdir a/b/c\ninstall: mkdir x\ninstall: mkdir x//y\n' >expected
    cmp out expected
    "$INSTALL" -d -v a/b/c >out
    [ ! -s out ]
}

@test "only the operand gets the mode; directories made on the way keep mkdir's" {
    umask 027
    "$INSTALL" -d -m 0711 p/q
    [ "$(stat -c %a p)" = 750 ]
    [ "$(stat -c %a p/q)" = 711 ]
}

@test "an existing directory is changed to the mode, 0755 without -m" {
    mkdir -m 700 e
    "$INSTALL" -d e
    [ "$(stat -c %a e)" = 755 ]
    "$INSTALL" -d -m 0710 e
    [ "$(stat -c %a e)" = 710 ]
}

@test "-U changes no mode but still logs the directory" {
    mkdir -m 700 e
    "$INSTALL" -d -U -m 0755 -M log e
    [ "$(stat -c %a e)" = 700 ]
    [ "$(cat log)" = "./e type=dir mode=0755" ]
}

@test "a file in the middle of the path ends the process with status 71" {
    touch f
    run "$INSTALL" -d first f/x/y later
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: f exists but is not a directory" ]
    [ -d first ]
    [ ! -e later ]
    touch g
    run "$INSTALL" -d g
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: g exists but is not a directory" ]
}

@test "a symbolic link to a directory counts as one and the mode goes to its target" {
    mkdir real
    ln -s real link
    "$INSTALL" -d -m 0700 link/sub link
    [ -d real/sub ]
    [ -L link ]
    [ "$(stat -c %a real/sub)" = 700 ]
    [ "$(stat -c %a real)" = 700 ]
    ln -s nowhere dangling
    run "$INSTALL" -d dangling/sub
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: stat dangling: No such file or directory" ]
}

@test "an empty operand, an over-long name and the root directory" {
    run "$INSTALL" -d ''
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: mkdir : No such file or directory" ]
    long=$(printf 'n%.0s' $(seq 300))
    run "$INSTALL" -d "$long/x"
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: stat $long: File name too long" ]
    run "$INSTALL" -d -U -v /
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "owner and group are set by name or by number, each alone" {
    need_root
    "$INSTALL" -d -o nobody -g 4321 both
    [ "$(stat -c %U:%g both)" = nobody:4321 ]
    "$INSTALL" -d -g 4322 group_only
    [ "$(stat -c %u:%g group_only)" = 0:4322 ]
    "$INSTALL" -d -o 4323 owner_only
    [ "$(stat -c %u:%g owner_only)" = 4323:0 ]
    "$INSTALL" -d -o +4324 -g 0 plus
    [ "$(stat -c %u:%g plus)" = 4324:0 ]
}

@test "a failed chown or chmod is a warning and the directory is still logged" {
    need_root
    mkdir -p ro/existing
    mount --bind ro ro && MOUNTED=ro || skip "cannot bind-mount here"
    mount -o remount,ro,bind ro
    run "$INSTALL" -d -o 1 -m 0700 -M log ro/existing
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "$INSTALL_NAME: chown 1:4294967295 ro/existing: Read-only file system" ]
    [ "${lines[1]}" = "$INSTALL_NAME: chmod 700 ro/existing: Read-only file system" ]
    [ "$(cat log)" = "./ro/existing type=dir uname=1 mode=0700" ]
}

@test "many runs creating the same tree at once all succeed" {
    for i in $(seq 12); do
        "$INSTALL" -d deep/a/b/c/d/e/f/g/h/$((i % 3)) 2>"err.$i" &
    done
    status=0
    for job in $(jobs -p); do wait "$job" || status=1; done
    cat err.*
    [ "$status" -eq 0 ]
    [ -d deep/a/b/c/d/e/f/g/h/0 ]
    [ -d deep/a/b/c/d/e/f/g/h/2 ]
}
