#!/usr/bin/env bats
load helpers
load startup_helpers

local_teardown() {
    kill_tracked
}

as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

@test "a new output file is created 0600 less the umask before the command starts" {
    for row in 022:600 077:600 0277:400; do
        rm -f out.log
        (umask "${row%%:*}" && "$DAEMON" -f -o out.log true 3>&-)
        [ "$(stat -c %a out.log)" = "${row##*:}" ] || { echo "umask ${row%%:*}"; return 1; }
    done
}

@test "an existing output file is never truncated and keeps its permission bits" {
    printf 'earlier line\n' > out.log
    chmod 640 out.log
    "$DAEMON" -f -o out.log true 3>&-
    [ "$(cat out.log)" = "earlier line" ]
    [ "$(stat -c %a out.log)" = 640 ]
}

@test "the command does not inherit the output file" {
    "$DAEMON" -f -o out.log sh -c 'ls -l /proc/$$/fd > "$0.tmp" && mv "$0.tmp" "$0"' \
        "$TEST_DIR/fds" 3>&-
    wait_until test -s fds
    ! grep -q out.log fds
}

@test "-o refuses another account's file where others may write the directory: 7 at the start, a warning and the open file kept at a reopen" {
    need_root
    chmod a+x "$TEST_DIR"
    mkdir -m 1777 tmp
    mkdir -m 0777 open
    mkdir -m 0755 logs
    local planted="Not used: another account's file in a directory others can write"
    for dir in tmp open; do
        as_nobody sh -c 'umask 0; echo theirs >"$1"' sh "$dir/out.log"
        run "$DAEMON" -f -o "$dir/out.log" echo line
        [ "$status" -eq 7 ]
        [ "$output" = "$DAEMON_NAME: open: $planted" ]
        [ "$(cat "$dir/out.log")" = theirs ]
    done
    # A service account's file in root's directory, as a log rotation makes it, is the service's.
    echo theirs >logs/out.log
    chown nobody:nogroup logs/out.log
    "$DAEMON" -f -o logs/out.log echo line 3>&-
    wait_until grep -q line logs/out.log

    # Root's own file, moved away by the account, which puts its own in the name before the
    # rotation's SIGHUP: the supervisor warns and keeps writing to the file it has open.
    local log="$TEST_DIR/open/app.log"
    "$DAEMON" -H -P "$TEST_DIR/s.pid" -o "$log" \
        sh -c 'echo first; while [ ! -e "$0/go" ]; do sleep 0.02; done; echo second' "$TEST_DIR" \
        2>"$TEST_DIR/err" 3>&-
    wait_until has_pid s.pid
    track "$(cat s.pid)"
    wait_until grep -q first "$log"
    as_nobody sh -c 'mv "$1" "$1.old" && echo theirs >"$1"' sh "$log"
    kill -HUP "$(cat s.pid)"
    wait_until grep -q open err
    [ "$(cat err)" = "$DAEMON_NAME: open $log: $planted" ]
    touch go
    wait_until test ! -e s.pid
    [ "$(cat "$log.old")" = "first
second" ]
    [ "$(cat "$log")" = theirs ]
}
