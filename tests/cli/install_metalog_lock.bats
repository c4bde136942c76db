#!/usr/bin/env bats
# The metadata log's lock: a peer that holds it for a moment is waited for, as every writer of the
# log does; one that holds it for longer is named, and past the run's bound (METALOG_WAIT, lowered
# here) the line is given up and the run ends with 71 after the operand at hand.
load helpers
load private_area

local_setup() {
    # steps.py LOG STEP...: the other process on the log, one step after the other:
    #   lock-read, lock-write   take that lock of the whole file (read: on a read-only descriptor)
    #   unlock                  release it
    #   touch:FILE              make FILE
    #   wait:FILE:TEXT          wait until FILE holds TEXT (30 s at most, then exit 1)
    #   hold                    stay until killed
    cat >"$TEST_DIR/steps.py" <<'END'
import fcntl, os, sys, time
log, steps = sys.argv[1], sys.argv[2:]
handle = None
for step in steps:
    kind, _, rest = step.partition(":")
    if kind in ("lock-read", "lock-write"):
        handle = open(log, "r" if kind == "lock-read" else "a")
        fcntl.lockf(handle, fcntl.LOCK_SH if kind == "lock-read" else fcntl.LOCK_EX)
    elif kind == "unlock":
        fcntl.lockf(handle, fcntl.LOCK_UN)
    elif kind == "touch":
        open(rest, "w").close()
    elif kind == "wait":
        name, _, text = rest.partition(":")
        deadline = time.monotonic() + 30
        while not (os.path.exists(name) and text in open(name).read()):
            if time.monotonic() > deadline:
                sys.exit(1)
            time.sleep(0.01)
    elif kind == "hold":
        while True:
            time.sleep(60)
END
    chmod 0755 "$TEST_DIR/steps.py"
}

local_teardown() {
    if [ -n "${OTHER:-}" ]; then kill "$OTHER" 2>/dev/null || true; wait "$OTHER" 2>/dev/null || true; fi
    remove_private_area
}

# other STEP...: runs the steps on ./log in the background as OTHER.
other() {
    python3 "$TEST_DIR/steps.py" log "$@" &
    OTHER=$!
}

stop_other() {
    kill "$OTHER" 2>/dev/null || true
    wait "$OTHER" 2>/dev/null || true
    OTHER=
}

waiting_line() { echo "$INSTALL_NAME: waiting for the lock of log, held by process $1"; }
gave_up_line() { echo "$INSTALL_NAME: can't lock log: Still locked by another process after the longest wait"; }

@test "a lock held past the bound is named once, then the line is given up and the run ends with 71 after that operand" {
    # lock, bound, whether the holder is named before the run gives up.
    for case in "lock-read 2 named" "lock-write 3 named" "lock-write 1 silent" "lock-read 0 silent"; do
        read -r lock bound named <<<"$case"
        rm -rf log locked first second
        : >log
        other "$lock" touch:locked hold
        wait_until [ -e locked ]
        run env METALOG_WAIT="$bound" timeout "$(time_limit 30)" "$INSTALL" -d -M log first second
        [ "$status" -eq 71 ] || { echo "$case: $status $output"; false; }
        if [ "$named" = named ]; then
            [ "${lines[0]}" = "$(waiting_line "$OTHER")" ] || { echo "$case: $output"; false; }
            [ "${lines[1]}" = "$(gave_up_line)" ]
            [ "${#lines[@]}" -eq 2 ]
        else
            [ "$output" = "$(gave_up_line)" ] || { echo "$case: $output"; false; }
        fi
        # What the operand installed stays; the next operand is not tried.
        [ -d first ]
        [ ! -e second ]
        [ ! -s log ]
        stop_other
    done
}

@test "a lock held for seconds is named, and once it is released the line is written with status 0" {
    : >log
    other lock-write touch:locked wait:err:"waiting for the lock" unlock hold
    wait_until [ -e locked ]
    run env METALOG_WAIT=60 timeout "$(time_limit 30)" sh -c 'exec "$1" -d -M log dir 2>err' sh "$INSTALL"
    [ "$status" -eq 0 ]
    [ "$(cat err)" = "$(waiting_line "$OTHER")" ]
    [ "$(cat log)" = "./dir type=dir mode=0755" ]
}

@test "the bound holds for the whole run: time waited on one line is not waited again on the next" {
    : >log
    printf 'a\n' >a
    printf 'b\n' >b
    mkdir out
    # The strip program holds the second file back until the other process has the lock again.
    # It may run in a private directory of the installer's, so it names the test's files in full.
    cat >strip <<END
#!/bin/sh
n=\$((\$(cat '$PWD/count' 2>/dev/null || echo 0) + 1))
echo "\$n" >'$PWD/count'
if [ "\$n" -eq 2 ]; then
    i=0
    while [ ! -e '$PWD/relocked' ] && [ "\$i" -lt 1500 ]; do sleep 0.02; i=\$((i + 1)); done
fi
if [ "\$1" = -o ]; then cp "\$4" "\$2"; fi
END
    chmod 755 strip
    # Held past the first line's quiet second, released for it, then taken again for good.
    other lock-write touch:locked wait:err:"waiting for the lock" unlock wait:log:"./out/a " \
        lock-write touch:relocked hold
    wait_until [ -e locked ]
    # Two seconds in all: the first line waits one of them and more, the second what is left, too
    # little to name the holder again.
    run env METALOG_WAIT=2 STRIPBIN="$PWD/strip" timeout "$(time_limit 30)" \
        sh -c 'exec "$1" -s -M log a b out 2>err' sh "$INSTALL"
    [ "$status" -eq 71 ]
    [ "$(cat err)" = "$(waiting_line "$OTHER")
$(gave_up_line)" ]
    [ "$(cut -d' ' -f1 log)" = ./out/a ]
    cmp b out/b
}

@test "METALOG_WAIT is a whole number of seconds up to a day, refused otherwise with 64 before anything is made" {
    for value in "" x -1 1.5 " 5" 86401 99999999999999999999; do
        run env METALOG_WAIT="$value" "$INSTALL" -d -M log dir
        [ "$status" -eq 64 ] || { echo "'$value': $status $output"; false; }
        [ "$output" = "$INSTALL_NAME: METALOG_WAIT: not a whole number of seconds up to 86400: $value" ]
        [ ! -e log ] && [ ! -e dir ]
    done
    # Without a log it is not read.
    run env METALOG_WAIT=x "$INSTALL" -d dir
    [ "$status" -eq 0 ]
    [ -d dir ]
    run env METALOG_WAIT=86400 "$INSTALL" -d -M log other
    [ "$status" -eq 0 ]
    [ "$(cat log)" = "./other type=dir mode=0755" ]
}

# Root installs; nobody holds the lock of the log: of root's 0644 log in a root directory with a
# read lock on a descriptor it may open read-only, and of its own log in its staging tree with a
# write lock. Each run ends at the bound, its operand installed, the holder named by its pid.
held_by_nobody() {
    printf '%s\n' "$STEPS_PY" >steps.py
    mkdir -m 755 logs staging
    chown nobody:nogroup staging
    : >logs/root.log
    chmod 644 logs/root.log
    as_nobody touch staging/own.log
    printf 'first\n' >a
    printf 'second\n' >b
    as_nobody mkdir staging/out
    local log lock holder out status
    for log in "logs/root.log lock-read" "staging/own.log lock-write"; do
        read -r log lock <<<"$log"
        # A simple command, so that $! is the holder itself; the system's python, which every
        # account can run.
        ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups \
            env PATH=/usr/bin:/bin python3 steps.py "$log" "$lock" touch:staging/locked hold &
        holder=$!
        wait_until [ -e staging/locked ]
        status=0
        out=$(METALOG_WAIT=2 timeout "$(time_limit 30)" "$AREA_INSTALL" -M "$log" a b staging/out 2>&1) || status=$?
        kill "$holder"
        wait "$holder" || true
        [ "$status" -eq 71 ] || { echo "$log: $status $out"; return 1; }
        [ "$out" = "$INSTALL_NAME: waiting for the lock of $log, held by process $holder
$INSTALL_NAME: can't lock $log: Still locked by another process after the longest wait" ] || { echo "$log: $out"; return 1; }
        cmp a staging/out/a
        [ ! -e staging/out/b ]
        [ ! -s "$log" ]
        rm staging/out/a staging/locked
    done
}

@test "nobody holding root's log, read-only, or its own tree's log holds root's run no longer than the bound" {
    need_root
    make_private_area
    STEPS_PY=$(cat "$TEST_DIR/steps.py") run in_private_area held_by_nobody
    echo "$output"
    [ "$status" -eq 0 ]
}
