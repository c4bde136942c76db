#!/usr/bin/env bats
# Supervision: restart, stopping, pid files, process title, and what the child inherits.
load helpers
load supervise_helpers

local_teardown() {
    stop_descendant
    cleanup_supervisors
}

# Lines of a file, 0 when missing.
lines() {
    if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# True when the file has at least $2 lines.
has_lines() {
    [ "$(lines "$1")" -ge "$2" ]
}

@test "a child is restarted after the delay and the child pid file is empty during it" {
    # Each run writes its pid and its parent's, read while it runs: it lives only 0.3 s.
    start_supervisor -R 2 -P sup.pid -p child.pid -o out.log sh -c 'echo "run $$ $PPID"; sleep 0.3'
    wait_until has_lines out.log 1
    first=$(awk 'NR == 1 { print $2 }' out.log)
    # The pid file names the running child, then is emptied for the delay.
    [ "$(cat child.pid)" = "$first" ] || [ ! -s child.pid ]
    wait_until gone "$first"
    wait_until eval '[ -f child.pid ] && [ ! -s child.pid ]'
    [ "$(lines out.log)" -eq 1 ]
    start=$(date +%s%N)
    wait_until has_lines out.log 2
    waited=$(( ($(date +%s%N) - start) / 1000000 ))
    # The delay is 2 s from the end of the first run; some of it passed before start was taken.
    [ "$waited" -ge 1000 ]
    [ "$waited" -lt 4000 ]
    second=$(awk 'NR == 2 { print $2 }' out.log)
    [ "$second" != "$first" ]
    wait_until eval '[ "$(cat child.pid)" = "$second" ]'
    [ "$(awk 'NR == 2 { print $3 }' out.log)" = "$SUP" ]
}

@test "SIGTERM during a run stops the child, relays its last output, removes both pid files and exits 1" {
    start_supervisor -r -P sup.pid -p child.pid -o out.log \
        sh -c 'trap "echo bye; exit 0" TERM; echo ready; while :; do sleep 0.05; done'
    wait_until grep -q ready out.log
    child=$(cat child.pid)
    kill -TERM "$SUP"
    [ "$(supervisor_status)" = 1 ]
    ! alive "$child"
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
    [ "$(cat out.log)" = "ready
bye" ]
}

@test "SIGTERM during the restart delay ends the supervisor at once with status 1" {
    start_supervisor -R 30 -P sup.pid -p child.pid -o out.log sh -c 'echo started'
    wait_until grep -q started out.log
    wait_until eval '[ -f child.pid ] && [ ! -s child.pid ]'
    kill -TERM "$SUP"
    [ "$(supervisor_status 3)" = 1 ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
    [ "$(lines out.log)" -eq 1 ]
}

@test "a child that ignores SIGTERM keeps the supervisor waiting and a second SIGTERM is ignored" {
    start_supervisor -r -P sup.pid -p child.pid -o out.log \
        sh -c 'trap "" TERM; echo ready; exec sleep 300'
    wait_until grep -q ready out.log
    child=$(cat child.pid)
    kill -TERM "$SUP"
    sleep 0.3
    kill -TERM "$SUP"
    sleep 0.3
    alive "$SUP"
    alive "$child"
    kill -KILL "$child"
    [ "$(supervisor_status)" = 1 ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
    # Stopping turned restart off: the child is not started again.
    [ "$(grep -c ready out.log)" -eq 1 ]
}

@test "a command that ends without restart ends the supervisor with status 1 and its pid files gone" {
    start_supervisor -P sup.pid -p child.pid -o out.log sh -c 'sleep 0.2; echo done; exit 0'
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat out.log)" = done ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
}

@test "a descendant holding the output open keeps the supervisor in the drain until it closes" {
    # Two lines some time apart: a single read after the child's end would take only the first
    # before the restart.
    start_supervisor -r -P sup.pid -o out.log \
        sh -c '(sleep 0.5; echo late1; sleep 0.5; echo late2) & echo early'
    wait_until has_lines out.log 4
    [ "$(head -n 4 out.log | tr '\n' ' ')" = "early late1 late2 early " ]
}

# The command of the drain tests: the child starts this descendant and ends at once. The
# descendant records its pid, waits until the child has been reaped (so the supervisor is in the
# drain), writes a line, waits for ./go, writes an unfinished line and keeps the pipe open.
write_descendant() {
    cat >desc.sh <<'SCRIPT'
echo $$ >desc.pid
while kill -0 "$1" 2>/dev/null; do sleep 0.02; done
echo after-child
while [ ! -e go ]; do sleep 0.02; done
printf partial
exec sleep 300
SCRIPT
}

# A descendant of the drain tests outlives the supervisor; it is ours to end.
stop_descendant() {
    [ -s desc.pid ] && kill -KILL "$(cat desc.pid)" 2>/dev/null || true
}

# Sends SIGTERM to the supervisor and checks that it ends as a stop does (status 1, both pid files
# gone) while the descendant lives on.
stop_leaving_descendant() {
    kill -TERM "$SUP"
    local status
    status=$(supervisor_status)
    alive "$(cat desc.pid)"
    [ "$status" = 1 ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
}

@test "in the drain SIGHUP reopens the file and SIGTERM ends the supervisor with the held line emitted" {
    write_descendant
    start_supervisor -r -H -P sup.pid -p child.pid -o out.log sh -c 'sh ./desc.sh $$ & echo started'
    wait_until grep -q after-child out.log
    mv out.log old.log
    kill -HUP "$SUP"
    wait_until test -e out.log
    touch go
    wait_until eval '[ "$(cat /proc/$(cat desc.pid)/comm 2>/dev/null)" = sleep ]'
    stop_leaving_descendant
    [ "$(cat old.log)" = "started
after-child" ]
    [ "$(cat out.log)" = partial ]
}

@test "a child that ends after SIGTERM ends the supervisor without waiting for its descendants" {
    start_supervisor -r -P sup.pid -p child.pid -o out.log \
        sh -c 'sh -c "echo \$\$ >desc.pid; exec sleep 300" &
               trap "echo bye; exit 0" TERM; echo ready; while :; do sleep 0.05; done'
    wait_until eval 'grep -q ready out.log && [ -s desc.pid ]'
    stop_leaving_descendant
    [ "$(cat out.log)" = "ready
bye" ]
}

@test "pkill -F stops the supervisor through its pid file" {
    start_supervisor -r -P sup.pid -p child.pid sh -c 'echo up; exec sleep 300'
    wait_until grep -q up out
    child=$(cat child.pid)
    pkill -F sup.pid
    [ "$(supervisor_status)" = 1 ]
    ! alive "$child"
    [ ! -e sup.pid ]
}

@test "start-stop-daemon --stop --pidfile stops the supervisor cleanly" {
    start_supervisor -r -P sup.pid -p child.pid -o out.log sh -c 'echo up; exec sleep 300'
    wait_until grep -q up out.log
    child=$(cat child.pid)
    start-stop-daemon --stop --pidfile "$PWD/sup.pid" --retry 10
    [ "$(supervisor_status)" = 1 ]
    ! alive "$child"
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
}

@test "the process title shows the title and the current child's pid and changes with every child" {
    start_supervisor -r -t svc -P sup.pid -p child.pid sh -c 'echo up; sleep 0.2'
    wait_until test -s child.pid
    first=$(cat child.pid)
    [ "$(tr '\0' '\n' </proc/$SUP/cmdline)" = "svc[$first]" ]
    [ "$(ps -o args= -p "$SUP")" = "svc[$first]" ]
    # One read of the file: it is emptied again when that child ends.
    wait_until eval 'second=$(cat child.pid) && [ -n "$second" ] && [ "$second" != "$first" ]'
    wait_until -t 2 eval '[ "$(tr "\0" "\n" </proc/$SUP/cmdline)" = "svc[$second]" ]'
    # The title left the environment and the program name intact.
    tr '\0' '\n' </proc/$SUP/environ | grep -qx "PATH=$PATH"
    [ "$(cat /proc/$SUP/comm)" = "$DAEMON_COMM" ]
}

@test "no zombie is left after a restart storm" {
    start_supervisor -r -P sup.pid -o out.log sh -c 'echo x; for i in 1 2 3 4 5; do sleep 0 & done; exit 3'
    for round in 1 2 3; do
        wait_until has_lines out.log "$round"
        sleep 0.3
        ! ps -o stat= --ppid "$SUP" | grep -q Z
    done
    alive "$SUP"
}

# Signal mask, ignored and caught signals, descriptors and oom_score_adj of a process.
inherited() {
    grep -E '^Sig(Blk|Ign|Cgt):' "/proc/$1/status"
    ls "/proc/$1/fd" | sort -n | tr '\n' ' '
    echo
    for fd in /proc/$1/fd/*; do stat -L -c %F "$fd"; done
    cat "/proc/$1/oom_score_adj"
}

# True when this process may lower its out-of-memory adjustment (needs CAP_SYS_RESOURCE).
may_lower_oom_adjustment() {
    sh -c 'echo -1 >/proc/self/oom_score_adj' 2>/dev/null
}

@test "the supervised child inherits what a command started by hand inherits" {
    # Both start from an adjustment of 500, which anyone may set, so the child's shows whether
    # the supervisor's own protection was handed back.
    # By hand: standard output and error on a pipe, as the supervised child has them.
    mkfifo byhand.fifo
    cat byhand.fifo >/dev/null 3>&- &
    echo $! >>"$TEST_DIR/.reapers"
    setsid -f sh -c 'echo 500 >/proc/self/oom_score_adj; echo $$ >byhand.pid; exec sleep 300' \
        </dev/null >byhand.fifo 2>&1 3>&-
    wait_until test -s byhand.pid
    byhand=$(cat byhand.pid)
    echo "$byhand" >>"$TEST_DIR/.reapers"
    wait_until eval '[ "$(cat /proc/$byhand/comm)" = sleep ]'
    sh -c 'echo 500 >/proc/self/oom_score_adj; exec "$0" "$@"' \
        "$DAEMON" -P sup.pid -p child.pid -o out.log sleep 301 </dev/null 3>&-
    wait_until test -s child.pid
    SUP=$(cat sup.pid)
    child=$(cat child.pid)
    wait_until eval '[ "$(cat /proc/$child/comm)" = sleep ]'
    inherited "$byhand" >byhand.txt
    inherited "$child" >child.txt
    diff byhand.txt child.txt
    grep -qx 500 child.txt
    if may_lower_oom_adjustment; then
        [ "$(cat /proc/$SUP/oom_score_adj)" = -1000 ]
    fi
    kill "$byhand"
}

@test "SIGHUP after the file was moved away creates it anew and loses no line" {
    start_supervisor -H -P sup.pid -o out.log \
        sh -c 'i=0; while [ $i -lt 60 ]; do i=$((i + 1)); echo $i; sleep 0.01; done'
    wait_until has_lines out.log 10
    mv out.log out.log.1
    kill -HUP "$SUP"
    wait_until test -s out.log
    [ "$(stat -c %a out.log)" = 600 ]
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat out.log.1 out.log)" = "$(seq 1 60)" ]
}

@test "a failed reopen warns, keeps writing to the open file and is tried again at the next SIGHUP" {
    mkdir logs
    start_supervisor -H -P sup.pid -o logs/out.log \
        sh -c 'i=0; while [ $i -lt 80 ]; do i=$((i + 1)); echo $i; sleep 0.01; done'
    wait_until has_lines logs/out.log 5
    mv logs moved
    kill -HUP "$SUP"
    wait_until grep -q open err
    [ "$(cat err)" = "$DAEMON_NAME: open logs/out.log: No such file or directory" ]
    n=$(lines moved/out.log)
    wait_until has_lines moved/out.log $((n + 1))
    mkdir logs
    kill -HUP "$SUP"
    wait_until test -s logs/out.log
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat moved/out.log logs/out.log)" = "$(seq 1 80)" ]
}

@test "SIGHUP during the restart delay reopens the file" {
    start_supervisor -H -R 30 -P sup.pid -p child.pid -o out.log sh -c 'echo once'
    wait_until eval '[ -f child.pid ] && [ ! -s child.pid ]'
    mv out.log out.log.1
    kill -HUP "$SUP"
    wait_until test -e out.log
    kill -TERM "$SUP"
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat out.log.1)" = once ]
}

@test "without -H a SIGHUP neither reopens the file nor reaches the child" {
    start_supervisor -P sup.pid -p child.pid -o out.log sh -c 'trap "echo hup" HUP; echo up; sleep 1; echo end'
    wait_until grep -q up out.log
    mv out.log moved.log
    kill -HUP "$SUP"
    [ "$(supervisor_status)" = 1 ]
    [ ! -e out.log ]
    [ "$(cat moved.log)" = "up
end" ]
}

@test "without -o, -S or -f the child's lines come out on the supervisor's standard output" {
    start_supervisor -P sup.pid sh -c 'sleep 0.3; echo one; echo two >&2; printf half'
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat out)" = "one
two
half" ]
}

@test "a reader of the standard output that goes away ends neither the supervisor nor its restarts" {
    need_subreaper
    mkfifo stdout.fifo
    # The test holds the only reader until the supervisor runs; after that every line it relays
    # meets a pipe without a reader.
    exec 5<>stdout.fifo
    "$SUBREAPER" status "$DAEMON" -r -P sup.pid -p child.pid sh -c 'echo "run $$" >>runs; echo "run $$"' \
        </dev/null >stdout.fifo 2>err 3>&- 5<&- &
    echo "$!" >>"$TEST_DIR/.reapers"
    wait_until test -s sup.pid
    SUP=$(cat sup.pid)
    exec 5<&-
    wait_until has_lines runs 3
    alive "$SUP"
    kill -TERM "$SUP"
    [ "$(supervisor_status)" = 1 ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
}

@test "a fork failure warns and is retried after the delay" {
    need_root
    cg=/sys/fs/cgroup/pids
    [ -w "$cg/cgroup.procs" ] || skip "no writable pids cgroup"
    CGROUP="$cg/daemon-test.$$.$BATS_TEST_NUMBER"
    mkdir "$CGROUP"
    echo "$CGROUP" >"$TEST_DIR/.cgroup"
    start_supervisor -r -P sup.pid -p child.pid -o out.log sh -c 'echo run'
    wait_until grep -q run out.log
    echo "$SUP" >"$CGROUP/cgroup.procs"
    echo 1 >"$CGROUP/pids.max"
    wait_until grep -qx "$DAEMON_NAME: fork: Resource temporarily unavailable" err
    n=$(grep -c run out.log)
    [ -e sup.pid ]
    [ -e child.pid ]
    echo max >"$CGROUP/pids.max"
    wait_until eval '[ "$(grep -c run out.log)" -gt "$n" ]'
    [ "$(grep -c fork err)" -ge 1 ]
}

# The cgroup of the fork test goes away even when the test fails.
teardown_cgroup() {
    if [ -f "$TEST_DIR/.cgroup" ]; then
        local cg
        cg=$(cat "$TEST_DIR/.cgroup")
        echo max >"$cg/pids.max" 2>/dev/null || true
        cleanup_supervisors
        # Empty only once the killed processes have left it.
        wait_until -t 1 rmdir "$cg" 2>/dev/null || true
    fi
}
local_teardown() {
    teardown_cgroup
    cleanup_supervisors
}
