#!/usr/bin/env bats
# The start of a supervisor as its caller sees it: daemon returns once the detached supervisor is
# ready, with its pid files written, or with the status and message of the step that failed.
load helpers
load startup_helpers
load supervise_helpers

local_teardown() {
    kill_tracked
    cleanup_supervisors
}

@test "under every low descriptor limit a start ends in a working supervisor or fails, reported, with no pid file left" {
    local n status worked=0 failed=0 detached=0
    for n in 5 6 7 8 9 10 11 12 13 14 15 16 20; do
        rm -f s.pid c.pid out.log err
        status=0
        bash -c 'ulimit -n "$1" && shift && exec "$@"' limit "$n" \
            "$DAEMON" -f -r -P s.pid -p c.pid -o out.log sh -c 'echo up; exec sleep 60' \
            2>err 3>&- || status=$?
        if [ "$status" -eq 0 ]; then
            # Working: both pid files name live processes at once, the child is the
            # supervisor's, and its output reaches the file.
            if ! { has_pid s.pid && has_pid c.pid; }; then
                echo "limit $n: pid files not written"
                wait_until has_pid s.pid && track "$(cat s.pid)"
                return 1
            fi
            track "$(cat s.pid)"
            track "$(cat c.pid)"
            alive "$(cat s.pid)" || { echo "limit $n: supervisor gone"; return 1; }
            [ "$(awk '{print $4}' "/proc/$(cat c.pid)/stat")" = "$(cat s.pid)" ]
            wait_until grep -q up out.log
            [ ! -s err ]
            kill -TERM "$(cat s.pid)"
            wait_until eval '[ ! -e s.pid ] && [ ! -e c.pid ]'
            worked=$((worked + 1))
        else
            # Failed: the step and the reason are named, and nothing is left behind.
            grep -q "^$DAEMON_NAME: .*Too many open files\$" err || { echo "limit $n: $(cat err)"; return 1; }
            [ ! -e s.pid ] && [ ! -e c.pid ] || { echo "limit $n: pid file left"; return 1; }
            failed=$((failed + 1))
            # A step of the detached supervisor (not the caller's pid files or fork): with -f its
            # message reached the caller through the status pipe.
            grep -Eq "^$DAEMON_NAME: "'(kqueue|failed to register kevent|failed to register timer|pipe):' err &&
                detached=$((detached + 1))
        fi
    done
    # The table spans both outcomes.
    [ "$worked" -gt 0 ]
    [ "$failed" -gt 0 ]
    [ "$detached" -gt 0 ]
}

@test "the pid files hold the pids the moment daemon returns, run after run under load" {
    local i load_pid
    # More busy processes than processors compete with the detached supervisor.
    for i in $(seq 1 $(($(nproc) + 4))); do
        sh -c 'while :; do :; done' &
        load_pid=$!
        track "$load_pid"
    done
    for i in $(seq 1 60); do
        "$DAEMON" -f -P s.pid -p c.pid sleep 60 3>&-
        # Read once, at once, by the shell itself: nothing between the return and the read.
        local super='' child=''
        read -r super <s.pid || true
        read -r child <c.pid || true
        if ! [[ $super =~ ^[0-9]+$ && $child =~ ^[0-9]+$ ]]; then
            echo "run $i: s.pid '$super', c.pid '$child'"
            # Late, but there: the teardown ends them.
            wait_until has_pid s.pid && track "$(cat s.pid)"
            return 1
        fi
        track "$super"
        [ "$(awk '{print $4}' "/proc/$child/stat")" = "$super" ]
        kill -TERM "$super"
        wait_until eval '[ ! -e s.pid ]'
    done
}

@test "a supervisor that cannot go on later ends, removes its pid files and says why" {
    start_supervisor -R 2 -P sup.pid -p child.pid -o out.log sh -c 'echo run'
    wait_until grep -q run out.log
    # Between runs: the supervisor holds no pipe, so the lowest free descriptor is the only one
    # below a limit set just above it, and the next run cannot make its pipe.
    wait_until eval '[ -f child.pid ] && [ ! -s child.pid ]'
    local fd=0
    while [ -e "/proc/$SUP/fd/$fd" ]; do fd=$((fd + 1)); done
    prlimit --pid "$SUP" --nofile=$((fd + 1)):
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat err)" = "$DAEMON_NAME: pipe: Too many open files" ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
}
