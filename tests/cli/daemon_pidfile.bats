#!/usr/bin/env bats
load helpers
load startup_helpers

local_teardown() {
    kill_tracked
}

# Starts a first supervisor holding c.pid and s.pid, running sleep; waits until both pid files
# are written and remembers both processes for clean-up.
start_first() {
    "$DAEMON" -f -p c.pid -P s.pid sleep 60 3>&- || return 1
    wait_until has_pid s.pid
    wait_until has_pid c.pid
    track "$(cat s.pid)"
    track "$(cat c.pid)"
}

@test "the pid files hold the supervisor's and the command's pids, private to the owner" {
    umask 022
    "$DAEMON" -f -p c.pid -P s.pid sh -c 'echo $$ > me; exec sleep 60' 3>&-
    wait_until has_pid s.pid
    wait_until has_pid c.pid
    wait_until test -s me
    local super child
    super=$(cat s.pid)
    child=$(cat c.pid)
    track "$super"
    track "$child"
    [ "$child" = "$(cat me)" ]
    # The supervisor is the detached daemon and the command's parent.
    [ "$(cat "/proc/$super/comm")" = "$DAEMON_COMM" ]
    [ "$(awk '{print $4}' "/proc/$child/stat")" = "$super" ]
    [ "$(stat -c %a s.pid)" = 600 ]
    [ "$(stat -c %a c.pid)" = 600 ]
    # Decimal and a newline, readable by the usual tools.
    [ "$(od -An -c s.pid | tr -d ' ')" = "$(printf '%s\\n' "$super" | od -An -c | tr -d ' ')" ]
    [ "$(pgrep -F s.pid)" = "$super" ]
    [ "$(pgrep -F c.pid)" = "$child" ]
}

@test "a second daemon on a held child pid file exits 3 with the holder's pid, the first untouched" {
    start_first
    local super child
    super=$(cat s.pid)
    child=$(cat c.pid)
    run "$DAEMON" -p c.pid true
    [ "$status" -eq 3 ]
    [ "$output" = "$DAEMON_NAME: process already running, pid: $child" ]
    [ "$(cat c.pid)" = "$child" ]
    [ "$(cat s.pid)" = "$super" ]
    alive "$super"
    alive "$child"
    [ "$(pgrep -F c.pid)" = "$child" ]
}

@test "a second supervisor on a held pid file exits 3 with the holder's pid, the first untouched" {
    start_first
    local super child
    super=$(cat s.pid)
    child=$(cat c.pid)
    run "$DAEMON" -P s.pid true
    [ "$status" -eq 3 ]
    [ "$output" = "$DAEMON_NAME: process already running, pid: $super" ]
    [ "$(cat s.pid)" = "$super" ]
    [ "$(cat c.pid)" = "$child" ]
    alive "$super"
    alive "$child"
}

@test "a held supervisor pid file ends the run with 3 and removes the child pid file just taken" {
    start_first
    run "$DAEMON" -p new-child.pid -P s.pid true
    [ "$status" -eq 3 ]
    [ "$output" = "$DAEMON_NAME: process already running, pid: $(cat s.pid)" ]
    [ ! -e new-child.pid ]
}

@test "a held child pid file ends the run before the supervisor pid file is taken" {
    start_first
    run "$DAEMON" -p c.pid -P new-super.pid true
    [ "$status" -eq 3 ]
    [ ! -e new-super.pid ]
}

@test "a pid file that cannot be opened ends the run with status 2 and its path" {
    mkdir adir
    run "$DAEMON" -p missing/c.pid true
    [ "$status" -eq 2 ]
    [ "$output" = "$DAEMON_NAME: pidfile \`\`missing/c.pid'': No such file or directory" ]
    run "$DAEMON" -p adir true
    [ "$status" -eq 2 ]
    [ "$output" = "$DAEMON_NAME: pidfile \`\`adir'': Is a directory" ]
    run "$DAEMON" -p c.pid -P missing/s.pid true
    [ "$status" -eq 2 ]
    [ "$output" = "$DAEMON_NAME: ppidfile \`\`missing/s.pid'': No such file or directory" ]
    # The child pid file taken just before is removed again.
    [ ! -e c.pid ]
}

@test "an output file in a missing directory ends the run with status 7 before any pid file exists" {
    run "$DAEMON" -o missing/out.log -p c.pid -P s.pid true
    [ "$status" -eq 7 ]
    [ "$output" = "$DAEMON_NAME: open: No such file or directory" ]
    [ ! -e c.pid ]
    [ ! -e s.pid ]
}

@test "the pid files are removed when the supervisor ends" {
    "$DAEMON" -f -p c.pid -P s.pid sh -c 'exec sleep 0.2' 3>&-
    wait_until has_pid s.pid
    local super
    super=$(cat s.pid)
    track "$super"
    wait_until gone "$super"
    [ ! -e s.pid ]
    [ ! -e c.pid ]
}

@test "a pid file left behind by a process that is gone is taken over" {
    printf '999999\n' > s.pid
    printf 'stale\n' > c.pid
    start_first
    [ "$(cat s.pid)" != 999999 ]
    [ "$(pgrep -F s.pid)" = "$(cat s.pid)" ]
}

@test "a relative pid file is removed at the end even after -c changed to the root directory" {
    "$DAEMON" -c -f -P s.pid sh -c 'exec sleep 0.2' 3>&-
    wait_until has_pid s.pid
    local super
    super=$(cat s.pid)
    track "$super"
    wait_until gone "$super"
    [ ! -e s.pid ]
    [ ! -e /s.pid ]
}

@test "when detaching fails the run ends with status 1 and the pid files are removed" {
    need_root
    chmod 777 .
    # An unprivileged account with no process allowed cannot fork.
    run env ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=nobody --regid=nogroup --clear-groups \
        prlimit --nproc=0 "$(reachable_copy "$DAEMON")" -p c.pid -P s.pid true
    [ "$status" -eq 1 ]
    [ "$output" = "$DAEMON_NAME: daemon: Resource temporarily unavailable" ]
    [ ! -e c.pid ]
    [ ! -e s.pid ]
}

@test "a supervisor started with SIGCHLD ignored still waits for its child, holding the pid files" {
    env --ignore-signal=CHLD "$DAEMON" -f -p c.pid -P s.pid sleep 60 3>&-
    wait_until has_pid s.pid
    wait_until has_pid c.pid
    local super
    super=$(cat s.pid)
    track "$super"
    track "$(cat c.pid)"
    local ignored
    ignored=$((0x$(awk '/^SigIgn/ {print $2}' "/proc/$super/status")))
    [ $((ignored & (1 << (17 - 1)))) -eq 0 ]
    [ $((ignored & (1 << (1 - 1)))) -ne 0 ]
    [ $((ignored & (1 << (15 - 1)))) -ne 0 ]
    # When the child ends the supervisor notices, and ends removing its pid files.
    alive "$super"
    kill -TERM "$(cat c.pid)"
    wait_until gone "$super"
    [ ! -e s.pid ]
    [ ! -e c.pid ]
}
