#!/usr/bin/env bats
# -d, -M and -l run as root on paths another user can write: a symbolic link of that user's that
# leads to root's files is not followed, and nothing is created or changed there; root's own
# links and a user's links to the user's own files keep working.
load helpers

REFUSED="Symbolic link not followed: its owner is not trusted"

local_setup() {
    need_root
    # The attacker must reach its own directory below the test directory.
    chmod 755 "$TEST_DIR"
    ATTACKER=$TEST_DIR/attacker
    mkdir "$ATTACKER"
    chown nobody:nogroup "$ATTACKER"
    VICTIM=$TEST_DIR/victim
    mkdir -m 700 "$VICTIM"
    printf 'root only\n' >"$VICTIM/file"
    chmod 600 "$VICTIM/file"
    printf 'the source\n' >src
}

as_attacker() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# Runs install ARGS RUNS times while the race goes on. A run may succeed or fail (the name can
# change between two steps, which makes a step fail), but none may touch the victim; nothing
# would put it back, so one look at the end is enough.
race_runs() {
    local runs=$1 i status
    shift
    for i in $(seq "$runs"); do
        status=0
        "$INSTALL" "$@" 2>>race.err || status=$?
        if [ "$status" -ne 0 ] && [ "$status" -ne 71 ]; then
            echo "run $i: status $status"
            cat race.err
            return 1
        fi
    done
    victim_untouched || { cat race.err; false; }
}

# The victim directory holds exactly its file, unchanged, with root's owner and modes.
victim_untouched() {
    [ "$(stat -c %U:%a "$VICTIM")" = root:700 ]
    [ "$(ls -A "$VICTIM")" = file ]
    [ "$(stat -c %U:%a "$VICTIM/file")" = root:600 ]
    [ "$(cat "$VICTIM/file")" = "root only" ]
}

@test "-d refuses another user's link to a root directory, as the operand or on its way" {
    as_attacker ln -s "$VICTIM" "$ATTACKER/new"
    for operand in new new/sub new/sub/deeper; do
        run "$INSTALL" -d -v -o nobody -m 0777 "$ATTACKER/$operand"
        [ "$status" -eq 71 ]
        [ "$output" = "install: stat $ATTACKER/new: $REFUSED" ]
        victim_untouched
    done
}

@test "-d follows root's links and a user's links to the user's own directories" {
    as_attacker mkdir "$ATTACKER/mine"
    as_attacker ln -s mine "$ATTACKER/own"
    ln -s "$ATTACKER" rootlink
    "$INSTALL" -d -M log -o nobody -m 0750 rootlink/own/sub rootlink/own rootlink
    [ -d "$ATTACKER/mine/sub" ]
    [ "$(stat -c %U:%a "$ATTACKER/mine/sub")" = nobody:750 ]
    [ "$(stat -c %U:%a "$ATTACKER/mine")" = nobody:750 ]
    [ "$(stat -c %U:%a "$ATTACKER")" = nobody:750 ]
    [ -L rootlink ] && [ -L "$ATTACKER/own" ]
    printf '%s\n' "./rootlink/own/sub type=dir uname=nobody mode=0750" \
        "./rootlink/own type=dir uname=nobody mode=0750" "./rootlink type=dir uname=nobody mode=0750" >expected
    diff -u expected log
}

@test "-M refuses another user's link to a root file, and the installation goes on" {
    as_attacker ln -s "$VICTIM/file" "$ATTACKER/log"
    as_attacker ln -s "$VICTIM/new.log" "$ATTACKER/dangling"
    as_attacker mkdir "$ATTACKER/sub"
    as_attacker ln -s "$VICTIM" "$ATTACKER/dir"
    for log in log dangling dir/new.log; do
        run "$INSTALL" -d -M "$ATTACKER/$log" -T 'x' made
        [ "$status" -eq 0 ]
        [ "$output" = "install: open $ATTACKER/$log: $REFUSED" ]
        [ -d made ]
        victim_untouched
    done
}

@test "-M follows root's links and a user's link to the user's own log" {
    umask 022
    ln -s "$TEST_DIR/root.log" rootlink
    as_attacker touch "$ATTACKER/own.log"
    as_attacker ln -s own.log "$ATTACKER/link"
    "$INSTALL" -d -M rootlink first
    "$INSTALL" -d -M "$ATTACKER/link" second
    [ "$(cat root.log)" = "./first type=dir mode=0755" ]
    [ "$(stat -c %a root.log)" = 644 ]
    [ "$(cat "$ATTACKER/own.log")" = "./second type=dir mode=0755" ]
    [ -L rootlink ] && [ -L "$ATTACKER/link" ]
}

@test "-l refuses a target directory reached through another user's link, leaving nothing there" {
    as_attacker ln -s "$VICTIM" "$ATTACKER/sub"
    for kind in h s; do
        run "$INSTALL" -l $kind "$TEST_DIR/src" "$ATTACKER/sub/file"
        [ "$status" -eq 71 ]
        [[ "$output" == "install: $ATTACKER/sub/file.inst."??????": mktemp: $REFUSED" ]] || { echo "$output"; false; }
        run "$INSTALL" -l $kind "$TEST_DIR/src" "$ATTACKER/sub/new"
        [ "$status" -eq 71 ]
        [[ "$output" == "install: "*"link $TEST_DIR/src -> $ATTACKER/sub/new: $REFUSED" ]] || { echo "$output"; false; }
        victim_untouched
    done
}

@test "-l replaces a target through root's links and a user's own links" {
    as_attacker mkdir "$ATTACKER/mine"
    as_attacker ln -s mine "$ATTACKER/own"
    ln -s "$ATTACKER" rootlink
    for kind in h s; do
        as_attacker sh -c "echo old > '$ATTACKER/mine/target'"
        "$INSTALL" -l $kind "$TEST_DIR/src" rootlink/own/target
        [ "$(cat "$ATTACKER/mine/target")" = "the source" ]
        [ -z "$(find "$ATTACKER" -name '*.inst.*')" ]
        rm "$ATTACKER/mine/target"
    done
}

@test "-d while another user keeps exchanging the operand with a link to a root directory" {
    as_attacker mkdir "$ATTACKER/new"
    as_attacker ln -s "$VICTIM" "$ATTACKER/other"
    start_racer -t 60 exchange "$ATTACKER/new" "$ATTACKER/other"
    race_runs 300 -d -o nobody -m 0777 "$ATTACKER/new/sub" "$ATTACKER/new"
    stop_racer
    victim_untouched
}

@test "-M while another user keeps putting a link to a root file in the log's place" {
    start_racer -t 60 link "$ATTACKER/log" "$VICTIM/file"
    race_runs 300 -d -M "$ATTACKER/log" made
    stop_racer
    victim_untouched
}

@test "-l while another user keeps exchanging the target's directory with a link to a root one" {
    as_attacker mkdir "$ATTACKER/sub"
    as_attacker sh -c "echo old > '$ATTACKER/sub/file'"
    as_attacker ln -s "$VICTIM" "$ATTACKER/other"
    start_racer -t 60 exchange "$ATTACKER/sub" "$ATTACKER/other"
    for kind in s h; do
        race_runs 150 -l $kind "$TEST_DIR/src" "$ATTACKER/sub/file"
    done
    stop_racer
    victim_untouched
    [ -z "$(find "$ATTACKER" -name '*.inst.*')" ]
}
