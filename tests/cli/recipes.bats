#!/usr/bin/env bats
# The recipes of doc/ for the service managers (a systemd unit, a logrotate stanza, an init script
# with start-stop-daemon), each run as written, with its paths moved into the test's directory:
# the programs' installed paths become the built ones, /run and /var/log directories of the test.
load helpers
load supervise_helpers
load startup_helpers

DOC="$BATS_TEST_DIRNAME/../../doc"

local_setup() {
    need_subreaper
    mkdir run log
    # The service: a line every 50 ms, numbered, for as long as it runs.
    printf '#!/bin/sh\nn=0\nwhile :; do n=$((n + 1)); echo "line $n"; sleep 0.05; done\n' >example
    chmod 0755 example
    PIDFILE=$TEST_DIR/run/example.pid
    OUTPUT=$TEST_DIR/log/example.log
}

local_teardown() {
    kill_tracked
}

# Prints recipe $1 with its paths in the test's directory, each one quoted (the directory may
# have a space in its name), and with the account of the test for the one that logrotate gives
# the new file.
localize() {
    local text
    text=$(cat "$DOC/$1")
    # (A path setting of a unit takes the rest of its line, unquoted.)
    text=${text//PIDFile=\/run\/example.pid/PIDFile=@PIDFILE@}
    text=${text//\/usr\/sbin\/sysutils-daemon/\"$DAEMON\"}
    text=${text//\/usr\/local\/bin\/example/\"$TEST_DIR/example\"}
    text=${text//\/run\/example.pid/\"$PIDFILE\"}
    text=${text//\/run\/\$NAME.pid/\"$PIDFILE\"}
    text=${text//\/var\/log\/example.log/\"$OUTPUT\"}
    text=${text//\/var\/log\/\$NAME.log/\"$OUTPUT\"}
    text=${text//create 0640 root adm/create 0640 $(id -un) $(id -gn)}
    text=${text//@PIDFILE@/$PIDFILE}
    printf '%s\n' "$text"
}

# Prints the value of setting $1 of the unit on standard input, its continued lines joined.
unit_setting() {
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ta' -e '}' | sed -n "s/^$1=//p"
}

# Starts the unit's ExecStart command as the service manager would, under the subreaper (its
# statuses in ./status), and sets SUP to the pid that its PIDFile= names.
start_unit() {
    local unit value words
    unit=$(localize example.service)
    value=$(unit_setting ExecStart <<<"$unit")
    mapfile -d '' words < <(xargs printf '%s\0' <<<"$value")
    [ "${words[0]}" = "$DAEMON" ]
    "$SUBREAPER" status "${words[@]}" </dev/null >out 2>err 3>&- &
    track $!
    # Type=forking: the service has started when the command returns, with status 0.
    wait_until eval '[ -s status ]'
    [ "$(awk 'NR == 1 { print $2 }' status)" = 0 ]
    # The pid file is read once the command has returned, as the service manager reads it: it
    # is complete by then.
    [ "$(unit_setting PIDFile <<<"$unit")" = "$PIDFILE" ]
    has_pid "$PIDFILE"
    SUP=$(cat "$PIDFILE")
    track "$SUP"
    alive "$SUP"
}

# True when the file exists and holds at least one line.
has_line() {
    [ -s "$1" ] && grep -q '^line ' "$1"
}

@test "the systemd unit passes systemd-analyze verify" {
    command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
    localize example.service >example.service
    run systemd-analyze verify "$TEST_DIR/example.service"
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "the unit's service: its pid file names the supervisor, which on SIGTERM stops the command and ends with a status the unit counts as success" {
    unit=$(localize example.service)
    [ "$(unit_setting Type <<<"$unit")" = forking ]
    [ "$(unit_setting KillMode <<<"$unit")" = mixed ]
    start_unit
    wait_until has_line "$OUTPUT"
    child=$(pgrep -P "$SUP")
    [ -n "$child" ]
    # KillMode=mixed: SIGTERM to the main process alone, which stops its command.
    kill -TERM "$SUP"
    wait_until grep -qs "^$SUP " status
    [ "$(supervisor_status)" = "$(unit_setting SuccessExitStatus <<<"$unit")" ]
    wait_until gone "$child"
    [ ! -e "$PIDFILE" ]
    # ExecReload= signals the supervisor found under $MAINPID.
    [ "$(unit_setting ExecReload <<<"$unit")" = '/bin/kill -HUP $MAINPID' ]
}

@test "logrotate with the stanza rotates the output file, and the supervisor goes on in the new one" {
    command -v logrotate >/dev/null || skip "logrotate is not installed"
    start_unit
    wait_until has_line "$OUTPUT"
    localize example.logrotate >example.logrotate
    chmod 0644 example.logrotate
    run logrotate --state "$TEST_DIR/logrotate.state" --force example.logrotate
    echo "$output"
    [ "$status" -eq 0 ]
    # The old lines are in the rotated file, which the supervisor no longer writes ...
    has_line "$OUTPUT.1"
    last=$(tail -n 1 "$OUTPUT.1")
    # ... and the new file, created with the stanza's mode, gets the next lines.
    wait_until has_line "$OUTPUT"
    [ "$(stat -c %a "$OUTPUT")" = 640 ]
    first=$(head -n 1 "$OUTPUT")
    [ "${first#line }" -gt "${last#line }" ]
    sleep 0.2
    [ "$(tail -n 1 "$OUTPUT.1")" = "$last" ]
    # The state file is the test's own.
    grep -qF "$OUTPUT" logrotate.state
}

@test "logrotate's SIGHUP reaches no process when the supervisor is gone" {
    command -v logrotate >/dev/null || skip "logrotate is not installed"
    # A pid file that no process holds, naming a live process that must not get the signal.
    sleep 30 &
    bystander=$!
    track "$bystander"
    echo "$bystander" >"$PIDFILE"
    echo "line 1" >"$OUTPUT"
    localize example.logrotate >example.logrotate
    chmod 0644 example.logrotate
    run logrotate --state "$TEST_DIR/logrotate.state" --force example.logrotate
    [ "$status" -eq 0 ]
    [ -f "$OUTPUT.1" ]
    sleep 0.1
    alive "$bystander"
}

@test "the init script starts, reloads, reports and stops the service with start-stop-daemon" {
    ssd=$(PATH=$PATH:/usr/sbin:/sbin command -v start-stop-daemon) || skip "start-stop-daemon is not installed"
    localize example.init >example.init
    init() {
        PATH="$PATH:${ssd%/*}" sh example.init "$@"
    }
    "$SUBREAPER" status sh -c 'PATH="$PATH:$1" exec sh example.init start' sh "${ssd%/*}" \
        </dev/null >out 2>err 3>&- &
    track $!
    wait_until has_pid "$PIDFILE"
    SUP=$(cat "$PIDFILE")
    track "$SUP"
    wait_until has_line "$OUTPUT"
    run init status
    [ "$status" -eq 0 ]
    # A second start finds the service running and starts nothing.
    run init start
    [ "$status" -eq 1 ]
    [ "$(cat "$PIDFILE")" = "$SUP" ]
    # Reload: the supervisor reopens its output file by name.
    mv "$OUTPUT" "$OUTPUT.old"
    run init reload
    [ "$status" -eq 0 ]
    wait_until has_line "$OUTPUT"
    child=$(pgrep -P "$SUP")
    [ -n "$child" ]
    # Stop waits for the supervisor to end, which stops the command and removes its pid file.
    run init stop
    [ "$status" -eq 0 ]
    gone "$SUP"
    wait_until gone "$child"
    [ ! -e "$PIDFILE" ]
    [ "$(supervisor_status)" = 1 ]
    run init status
    [ "$status" -eq 3 ]
    run init stop
    [ "$status" -eq 1 ]
}

@test "the init script's start returns to a caller that reads its output through a pipe, and its header says how to order it" {
    ssd=$(PATH=$PATH:/usr/sbin:/sbin command -v start-stop-daemon) || skip "start-stop-daemon is not installed"
    localize example.init >example.init
    # As out=$(/etc/init.d/example start) reads it: the script's output through a pipe, to its end.
    { PATH="$PATH:${ssd%/*}" sh example.init start </dev/null 2>err 3>&- | cat >piped; } &
    local reader=$!
    wait_until has_pid "$PIDFILE"
    SUP=$(cat "$PIDFILE")
    track "$SUP"
    # The end comes while the service runs: no process of it holds the pipe.
    wait_until gone "$reader"
    alive "$SUP"
    [ ! -s piped ] && [ ! -s err ]
    wait_until has_line "$OUTPUT"
    kill -TERM "$SUP"
    wait_until eval '[ ! -e "$PIDFILE" ]'
    # The LSB header block, with the fields an init system orders the script by.
    local header
    header=$(sed -n '/^### BEGIN INIT INFO$/,/^### END INIT INFO$/p' "$DOC/example.init")
    for field in Provides Required-Start Required-Stop Default-Start Default-Stop Short-Description; do
        grep -Eq "^# $field: +[^ ]" <<<"$header" || { echo "no $field"; return 1; }
    done
    [ "$(sed -n 2p "$DOC/example.init")" = "### BEGIN INIT INFO" ]
}
