#!/usr/bin/env bats
load helpers
load startup_helpers

local_teardown() {
    kill_tracked
}

# The command of these tests: records its pid, session, parent's name, standard streams, working
# directory and parent's pid in $TEST_DIR/info, one per line ("gone" when the parent has already
# exited).
# The streams are read before the record's own redirection, through the shell's /proc entry.
RECORD='fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);
        { echo $$; ps -o sid= -p $$ | tr -d " "; { cat /proc/$PPID/comm 2>/dev/null || echo gone; };
          echo "$fds"; pwd; echo $PPID; } > "$0.tmp" && mv "$0.tmp" "$0"'

info_line() {
    sed -n "$1p" info
}

# True when no supervisor runs the command: its parent is the caller, which waits for the exec and
# may not have ended yet, or whoever took the command over once the caller had ended.
not_supervised() {
    [ "$(info_line 8)" = "$1" ] || [ "$(info_line 3)" != "$DAEMON_COMM" ]
}

@test "with -f the command runs in the detached process itself with its streams on the null device" {
    "$DAEMON" -f sh -c "$RECORD" "$TEST_DIR/info" 3>&- &
    local caller=$!
    wait "$caller"
    wait_until test -s info
    local pid
    pid=$(info_line 1)
    # The detached process became a session leader; the command has its pid, not a child's.
    [ "$(info_line 2)" = "$pid" ]
    [ "$pid" != "$caller" ]
    not_supervised "$caller"
    [ "$(info_line 4)" = /dev/null ]
    [ "$(info_line 5)" = /dev/null ]
    [ "$(info_line 6)" = /dev/null ]
    [ "$(info_line 7)" = "$TEST_DIR" ]
}

@test "with -f a standard stream that the caller closed is on the null device for the command too" {
    local closed
    for closed in 0 1 2; do
        rm -f info
        case $closed in
        0) "$DAEMON" -f sh -c "$RECORD" "$TEST_DIR/info" <&- 3>&- ;;
        1) "$DAEMON" -f sh -c "$RECORD" "$TEST_DIR/info" >&- 3>&- ;;
        2) "$DAEMON" -f sh -c "$RECORD" "$TEST_DIR/info" 2>&- 3>&- ;;
        esac
        wait_until test -s info
        [ "$(info_line 4)" = /dev/null ]
        [ "$(info_line 5)" = /dev/null ]
        [ "$(info_line 6)" = /dev/null ]
    done
}

@test "options that ask for no supervision leave the command running in place" {
    for args in "-c" "-H" "-m 1" "-t title" "-c -f -H -m 0 -t t"; do
        rm -f info
        # shellcheck disable=SC2086
        "$DAEMON" -f $args sh -c "$RECORD" "$TEST_DIR/info" 3>&- &
        local caller=$!
        wait "$caller"
        wait_until test -s info
        [ "$(info_line 2)" = "$(info_line 1)" ] || { echo "daemon $args"; return 1; }
        not_supervised "$caller"
    done
}

@test "a pid file alone asks for supervision: the command runs as the supervisor's child" {
    "$DAEMON" -f -P s.pid sh -c "$RECORD; exec sleep 60" "$TEST_DIR/info" 3>&-
    wait_until has_pid s.pid
    track "$(cat s.pid)"
    wait_until test -s info
    track "$(info_line 1)"
    [ "$(info_line 3)" = "$DAEMON_COMM" ]
    [ "$(info_line 2)" = "$(cat s.pid)" ]
}

@test "without -f the command keeps the caller's standard streams" {
    "$DAEMON" sh -c 'echo to-out; echo to-err >&2' > out 2> err 3>&-
    wait_until test -s out
    wait_until test -s err
    [ "$(cat out)" = to-out ]
    [ "$(cat err)" = to-err ]
}

@test "-c runs the command in the root directory" {
    "$DAEMON" -c -f sh -c "$RECORD" "$TEST_DIR/info" 3>&-
    wait_until test -s info
    [ "$(info_line 7)" = / ]
}

@test "the command starts with the hang-up and termination signals at their defaults" {
    # The command reads its own status; a shell would show the signals it blocks around forks.
    "$DAEMON" -f sh -c 'exec grep -E "^Sig(Ign|Blk)" /proc/self/status > "$0"' "$TEST_DIR/signals" 3>&-
    wait_until grep -q SigIgn signals
    local ign blk ours
    ign=$((0x$(awk '/^SigIgn/ {print $2}' signals)))
    blk=$((0x$(awk '/^SigBlk/ {print $2}' signals)))
    ours=$(( (1 << (1 - 1)) | (1 << (15 - 1)) ))
    [ $((ign & ours)) -eq 0 ]
    [ $((blk & ours)) -eq 0 ]
}

@test "the command gets back the SIGCHLD disposition its caller gave, run in place or supervised" {
    # The command copies its own status, with no shell in between (a shell resets SIGCHLD).
    local mode caller options ign want chld=$((1 << (17 - 1)))
    for mode in direct supervised; do
        for caller in ignored default; do
            options=-f
            [ "$mode" = supervised ] && options="-f -p $mode.$caller.pid"
            want=0
            [ "$caller" = ignored ] && want=$chld
            # shellcheck disable=SC2086
            env $([ "$caller" = ignored ] && echo --ignore-signal=CHLD) "$DAEMON" $options \
                cp /proc/self/status "$mode.$caller" 3>&-
            wait_until grep -q SigIgn "$mode.$caller"
            ign=$((0x$(awk '/^SigIgn/ {print $2}' "$mode.$caller")))
            [ $((ign & chld)) -eq "$want" ] || { echo "$mode, caller $caller: $ign" >&2; return 1; }
        done
    done
}

@test "the caller waits for the command's exec and reports a command that cannot be run" {
    # Searched along directories anyone may search: one the account cannot enter would make the
    # search fail with "Permission denied" instead.
    PATH=/usr/bin:/bin run "$DAEMON" no-such-command-here 3>&-
    [ "$status" -eq 1 ]
    [ "$output" = "$DAEMON_NAME: no-such-command-here: No such file or directory" ]
    # Also when the detached process has its standard error on the null device.
    run "$DAEMON" -f -c ./no-such-command-here 3>&-
    [ "$status" -eq 1 ]
    [ "$output" = "$DAEMON_NAME: ./no-such-command-here: No such file or directory" ]
    # A command that runs leaves no trace of the wait: status 0, nothing printed, and the
    # command holds no descriptor beyond those it would have if started by hand.
    # The shell lists its descriptors with no pipeline of its own (whose pipes it would hold for a
    # moment) and renames the list into place, so that the file is read only once it is whole.
    local list='ls /proc/$$/fd > "$0.tmp" && mv "$0.tmp" "$0"'
    sh -c "$list" "$TEST_DIR/by-hand" 3>&-
    run "$DAEMON" -f sh -c "$list" "$TEST_DIR/fds" 3>&-
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    wait_until test -s fds
    [ "$(grep -vx '[012]' fds | sort)" = "$(grep -vx '[012]' by-hand | sort)" ]
}
