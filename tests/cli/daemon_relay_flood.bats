#!/usr/bin/env bats
# The relay under a flood of output and with a descendant that holds the pipe: the supervisor reads
# the pipe in bounded bursts and serves its signals between them.
load helpers
load supervise_helpers

local_teardown() {
    [ -s desc.pid ] && kill -KILL "$(cat desc.pid)" 2>/dev/null || true
    cleanup_supervisors
}

# Clock ticks of CPU time the process has used.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

@test "under a flood of output SIGHUP reopens the file and SIGTERM stops the supervisor" {
    # yes writes as fast as the pipe takes it, for as long as it lives.
    start_supervisor -H -P sup.pid -p child.pid -o out.log yes flood-line
    wait_until eval '[ "$(stat -c %s out.log 2>/dev/null || echo 0)" -gt 1000000 ]'
    mv out.log old.log
    kill -HUP "$SUP"
    wait_until -t 5 test -s out.log
    kill -TERM "$SUP"
    [ "$(supervisor_status 5)" = 1 ]
    [ ! -e sup.pid ]
    [ ! -e child.pid ]
    # Whole lines in both files, none torn at the reopen or at the end.
    [ -z "$(grep -vx flood-line old.log | head -3)" ]
    [ -z "$(grep -vx flood-line out.log | head -3)" ]
    [ "$(tail -c 1 old.log | od -An -c | tr -d ' ')" = '\n' ]
}

@test "a descendant that holds the pipe silently costs the supervisor no CPU time, and its lines still come" {
    start_supervisor -P sup.pid -o out.log \
        sh -c 'sh -c "echo \$\$ >desc.pid; while [ ! -e go ]; do sleep 0.05; done; echo late; exec sleep 300" &
               echo early'
    wait_until eval 'grep -q early out.log && [ -s desc.pid ]'
    # The child has ended; the descendant keeps the pipe open and writes nothing.
    wait_until eval '! pgrep -P "$SUP" -x sh >/dev/null'
    local before
    before=$(cpu_ticks "$SUP")
    sleep 1
    # A supervisor spinning on a ready pipe would use the whole second (about 100 ticks).
    [ $(( $(cpu_ticks "$SUP") - before )) -le 5 ]
    touch go
    wait_until grep -q late out.log
    alive "$SUP"
    kill -KILL "$(cat desc.pid)"
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat out.log)" = "early
late" ]
}
