#!/usr/bin/env bats
# The supervisor run as root on paths another user may write: its pid files and output file never
# lead into a file of someone else. The attacker is nobody; the victims are files the test makes.
load helpers
load startup_helpers

local_setup() {
    need_root
    # Where nobody can reach, whatever the checkout's and the temporary directory's modes are.
    AREA=$(mktemp -d /tmp/daemon-trusted.XXXXXX)
    chmod 755 "$AREA"
    mkdir -m 1777 "$AREA/sticky"
    mkdir -m 0777 "$AREA/open"
    mkdir -m 0755 "$AREA/owned"
    chown nobody: "$AREA/owned"
    printf 'root:x:0:0::/root:/bin/sh\n' >"$AREA/victim"
    chmod 600 "$AREA/victim"
    VICTIM_BEFORE=$(victim_state)
}

local_teardown() {
    kill_tracked
    [ -n "${AREA:-}" ] && rm -rf "$AREA"
}

as_nobody() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# Content, mode, owner and size of the victim: none may change.
victim_state() {
    stat -c '%a %U %s' "$AREA/victim"
    cat "$AREA/victim"
}

@test "a link planted by another user is refused for -p, -P and -o in every directory it can write" {
    local dir option name want planted
    for dir in sticky open owned; do
        for option in -p -P -o; do
            name="$AREA/$dir/app$option"
            as_nobody ln -s "$AREA/victim" "$name"
            case $option in
            -p) want="daemon: pidfile \`\`$name'': Symbolic link not followed: its owner is not trusted" ;;
            -P) want="daemon: ppidfile \`\`$name'': Symbolic link not followed: its owner is not trusted" ;;
            -o) want="daemon: open: Symbolic link not followed: its owner is not trusted" ;;
            esac
            run "$DAEMON" "$option" "$name" true
            echo "$dir $option: $status $output"
            [ "$status" -eq "$( [ "$option" = -o ] && echo 7 || echo 2)" ]
            [ "$output" = "$want" ]
            planted=$(stat -c '%F %U' "$name")
            [ "$planted" = "symbolic link nobody" ]
            [ "$(victim_state)" = "$VICTIM_BEFORE" ]
        done
    done
}

@test "a pid file another user planted in advance is refused and left as it is" {
    local dir option name want
    for dir in sticky open owned; do
        for option in -p -P; do
            name="$AREA/$dir/app$option.pid"
            as_nobody sh -c 'umask 0; echo 1 >"$1"' sh "$name"
            want="pidfile"
            [ "$option" = -P ] && want="ppidfile"
            run "$DAEMON" -f "$option" "$name" true
            echo "$dir $option: $status $output"
            [ "$status" -eq 2 ]
            [ "$output" = "daemon: $want \`\`$name'': Operation not permitted" ]
            [ "$(stat -c '%a %U %s' "$name")" = "666 nobody 2" ]
        done
    done
}

@test "a root-owned link to the log and a user's own link keep working" {
    ln -s "$AREA/root.log" "$AREA/open/root-link.log"
    "$DAEMON" -f -P "$AREA/open/s.pid" -o "$AREA/open/root-link.log" echo through-root-link 3>&-
    wait_until grep -q through-root-link "$AREA/root.log"
    [ "$(stat -c '%U' "$AREA/root.log")" = root ]
    # The supervisor runs as nobody, from a copy of the program nobody can reach.
    mkdir -m 755 "$AREA/bin"
    cp "$DAEMON" "$AREA/bin/daemon"
    chmod 755 "$AREA/bin/daemon"
    as_nobody sh -c 'echo earlier >"$1"; ln -s "$1" "$2"' sh "$AREA/owned/mine.log" "$AREA/owned/link.log"
    as_nobody env ASAN_OPTIONS=detect_leaks=0 "$AREA/bin/daemon" -f -P "$AREA/owned/s.pid" \
        -o "$AREA/owned/link.log" echo through-own-link 3>&-
    wait_until grep -q through-own-link "$AREA/owned/mine.log"
    [ "$(cat "$AREA/owned/mine.log")" = "earlier
through-own-link" ]
    wait_until test ! -e "$AREA/owned/s.pid"
    wait_until test ! -e "$AREA/open/s.pid"
}

@test "pid files are taken through a root-owned link to their directory and removed through it" {
    mkdir "$AREA/run"
    ln -s "$AREA/run" "$AREA/open/run"
    "$DAEMON" -f -c -p "$AREA/open/run/c.pid" -P "$AREA/open/run/s.pid" sleep 60 3>&-
    wait_until has_pid "$AREA/run/s.pid"
    wait_until has_pid "$AREA/run/c.pid"
    track "$(cat "$AREA/run/s.pid")"
    kill -TERM "$(cat "$AREA/run/s.pid")"
    wait_until test ! -e "$AREA/run/s.pid"
    wait_until test ! -e "$AREA/run/c.pid"
}

@test "a link planted over the output file is refused at the reopen, and the lines go on to the open file" {
    local log="$AREA/owned/app.log"
    "$DAEMON" -H -P "$AREA/s.pid" -o "$log" \
        sh -c 'echo first; while [ ! -e "$0/go" ]; do sleep 0.02; done; echo second' "$AREA" 2>"$AREA/err" 3>&-
    wait_until has_pid "$AREA/s.pid"
    track "$(cat "$AREA/s.pid")"
    wait_until grep -q first "$log"
    as_nobody sh -c 'mv "$1" "$1.old" && ln -s "$2" "$1"' sh "$log" "$AREA/victim"
    kill -HUP "$(cat "$AREA/s.pid")"
    wait_until grep -q 'open' "$AREA/err"
    [ "$(cat "$AREA/err")" = "daemon: open $log: Symbolic link not followed: its owner is not trusted" ]
    touch "$AREA/go"
    wait_until test ! -e "$AREA/s.pid"
    [ "$(cat "$log.old")" = "first
second" ]
    [ "$(victim_state)" = "$VICTIM_BEFORE" ]
}
