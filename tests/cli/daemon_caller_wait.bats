#!/usr/bin/env bats
# The caller of daemon waits for the detached process to say how its start went. Nothing another
# account does can make that wait last, a signal ends it at once, and a caller killed at any moment
# leaves either a running service with both pid files or nothing. Each scenario runs as root in a
# private mount and pid namespace, where it sees only its own processes.
load helpers
load startup_helpers
load private_area

local_setup() {
    make_private_area
}

local_teardown() {
    remove_private_area
}

# The processes of the area with the command name $1 (comm), one pid a line.
named() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
    done
    return 0
}

# True when process $1 is stopped.
stopped() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" = T ]
}

held_before_exec() {
    # The account of the command stops every process of its own, as fast as it can (a simple
    # command, so that $! is the attacker itself).
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        bash -c 'while :; do kill -STOP -1 2>/dev/null; done' &
    local attacker=$! i caller status pid held=()
    for i in $(seq "$1"); do
        "$AREA_DAEMON" -u nobody sleep 61.3 &
        caller=$!
        wait_until gone "$caller" || { echo "run $i: the caller still waits"; return 1; }
        status=0
        wait "$caller" || status=$?
        [ "$status" -eq 0 ] || { echo "run $i: status $status"; return 1; }
        # Held between the switch of ids and the exec: still daemon by its name, and stopped.
        for pid in $(named "${DAEMON_NAME:0:15}"); do
            [[ " ${held[*]} " == *" $pid "* ]] && continue
            stopped "$pid" && [ "$(stat -c %U "/proc/$pid")" = nobody ] && held+=("$pid")
        done
    done
    kill -KILL "$attacker"
    echo "held before the exec in ${#held[@]} of $1 runs"
    [ "${#held[@]}" -gt 0 ]
    # Let go, each runs the command: its caller's going away did not end it.
    for pid in "${held[@]}"; do
        kill -CONT "$pid"
        wait_until eval '[ "$(cat "/proc/$pid/comm")" = sleep ]'
    done
}

@test "the account of -u stopping the command before its exec holds daemon's caller no longer than the bound" {
    AREA_FUNCTIONS="named stopped" run in_private_area held_before_exec 6
    echo "$output"
    [ "$status" -eq 0 ]
}

returns_once_executed() {
    local i pid
    for i in 1 2 3 4 5; do
        "$AREA_DAEMON" -u nobody sleep 61.4
        # Read at once: the command has been executed by the time daemon returns.
        pid=$(named sleep)
        [ -n "$pid" ] && [ "$(stat -c %U "/proc/$pid")" = nobody ] ||
            { echo "run $i: not executed yet"; return 1; }
        kill -KILL "$pid"
        wait_until eval '[ -z "$(named sleep)" ]'
    done
}

@test "daemon -u of a command that starts normally returns once the command is executed" {
    AREA_FUNCTIONS=named run in_private_area returns_once_executed
    echo "$output"
    [ "$status" -eq 0 ]
}

# Prints the child of process $1 that runs daemon (under its name as run); nothing when none.
daemon_child_of() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = "${DAEMON_NAME:0:15}" ] &&
            [ "$(awk '{print $4}' "$p/stat" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}" && return 0
    done
    return 1
}

# Starts daemon under strace, which holds each call named by $1 for three seconds on its way in,
# as a slow start would; the trace goes to ./trace. Sets TRACER, CALLER and DETACHED.
slow_start() {
    local call=$1
    shift
    strace -f -o trace -e trace="$call" -e inject="$call":delay_enter=3000000 "$AREA_DAEMON" "$@" &
    TRACER=$!
    wait_until eval 'CALLER=$(daemon_child_of "$TRACER")'
    wait_until eval 'DETACHED=$(daemon_child_of "$CALLER")'
}

slow_starts_ended_by_sigterm() {
    # Without supervision: the caller ends by the signal and leaves the detached process alone,
    # which goes on to run the command.
    slow_start setresgid -u nobody sleep 61.5
    kill -TERM "$CALLER"
    wait_until grep -Eq "^$CALLER +[+]{3} killed by SIGTERM [+]{3}\$" trace
    wait_until eval '[ -n "$(named sleep)" ]'
    [ "$(stat -c %U "/proc/$(named sleep)")" = nobody ]
    kill -KILL "$(named sleep)"
    wait "$TRACER" || true
    # Supervised: the supervisor gets SIGTERM from its caller and stops as on any SIGTERM,
    # removing its own pid files.
    slow_start flock -P sup.pid -p child.pid sleep 61.6
    kill -TERM "$CALLER"
    wait_until grep -Eq "^$CALLER +[+]{3} killed by SIGTERM [+]{3}\$" trace
    wait_until -t 30 grep -Eq "^$DETACHED +[+]{3} exited with 1 [+]{3}\$" trace
    [ ! -e sup.pid ] && [ ! -e child.pid ]
    wait_until eval '[ -z "$(named sleep)" ]'
    wait "$TRACER" || true
}

@test "SIGTERM during a slow start ends daemon's caller at once, and a supervisor stops and removes its pid files" {
    command -v strace >/dev/null || skip "strace is not installed"
    strace -o /dev/null -e inject=getpid:delay_enter=1 true 2>/dev/null ||
        skip "strace cannot trace or hold system calls here"
    AREA_FUNCTIONS="named slow_start daemon_child_of" run in_private_area slow_starts_ended_by_sigterm
    echo "$output"
    [ "$status" -eq 0 ]
}

# A start has settled: a service runs whose pid files name it and its child, or nothing runs of
# it and no pid file is left.
settled() {
    if has_pid s.pid && has_pid c.pid; then
        local sup child
        sup=$(cat s.pid)
        child=$(cat c.pid)
        alive "$sup" && alive "$child" && [ "$(awk '{print $4}' "/proc/$child/stat")" = "$sup" ] &&
            return 0
    fi
    [ -z "$(named "${DAEMON_NAME:0:15}")" ] && [ -z "$(named sleep)" ] &&
        [ ! -e s.pid ] && [ ! -e c.pid ]
}

killed_callers() {
    local runs=$1 window=$2 i caller end ran=0
    for i in $(seq "$runs"); do
        "$AREA_DAEMON" -f -P s.pid -p c.pid sleep 61.7 &
        caller=$!
        # Killed at a moment of the start, 0 to $window microseconds in.
        end=$((${EPOCHREALTIME//[!0-9]/} + RANDOM % window))
        while [ "${EPOCHREALTIME//[!0-9]/}" -lt "$end" ]; do :; done
        kill -KILL "$caller" 2>/dev/null || true
        wait "$caller" 2>/dev/null || true
        wait_until settled || {
            echo "run $i: s.pid '$(cat s.pid 2>&1 || true)', c.pid '$(cat c.pid 2>&1 || true)'," \
                "running: $(named "${DAEMON_NAME:0:15}") $(named sleep)"
            return 1
        }
        if [ -e s.pid ]; then
            ran=$((ran + 1))
            kill -TERM "$(cat s.pid)"
            wait_until eval '[ ! -e s.pid ] && [ -z "$(named "${DAEMON_NAME:0:15}")" ]'
            wait_until eval '[ -z "$(named sleep)" ]'
        fi
    done
    echo "a service ran after $ran of $runs killed callers, nothing after the rest"
}

@test "a caller killed at any moment of the start leaves a service with both pid files, or nothing" {
    local window=4000
    [ "${SANITIZED:-0}" = 1 ] && window=40000
    AREA_FUNCTIONS="named settled has_pid" run in_private_area killed_callers 300 "$window"
    echo "$output"
    [ "$status" -eq 0 ]
}
