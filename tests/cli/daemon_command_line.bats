#!/usr/bin/env bats
load helpers
load startup_helpers

bats_require_minimum_version 1.5.0

FIXTURE="$BATS_TEST_DIRNAME/fixtures/daemon_usage.txt"

local_teardown() {
    kill_tracked
}

@test "each bad value ends the run with its own status and message" {
    while IFS='|' read -r want message args; do
        # shellcheck disable=SC2086
        run --separate-stderr "$DAEMON" $args
        if [ "$status" -ne "$want" ] || [ "${stderr_lines[0]}" != "$DAEMON_NAME: $message" ]; then
            echo "daemon $args: status $status, stderr: $stderr"
            return 1
        fi
        [ -z "$output" ]
    done <<EOF_ROWS
4|unrecognized syslog priority|-s bogus true
4|unrecognized syslog priority|-s INFO true
4|unrecognized syslog priority|--syslog-priority=inf true
5|unrecognized syslog facility|-l bogus true
5|unrecognized syslog facility|--syslog-facility Daemon true
6|unrecognized listening mask|-m 4 true
6|unrecognized listening mask|-m -1 true
6|unrecognized listening mask|-m x true
6|unrecognized listening mask|--output-mask=4294967297 true
6|invalid restart delay|-R 0 true
6|invalid restart delay|-R -3 true
6|invalid restart delay|-R s true
6|invalid restart delay|--restart-delay=0x true
6|invalid restart delay|-R 4294967297 true
6|unrecognized listening mask|-m 4 -s bogus true
4|unrecognized syslog priority|-s bogus -m 4 true
5|unrecognized syslog facility|-r -l bogus -R 0 true
EOF_ROWS
}

@test "parser errors print the parser's diagnostic and then the usage text, status 1" {
    while IFS='|' read -r message args; do
        # shellcheck disable=SC2086
        run --separate-stderr "$DAEMON" $args
        if [ "$status" -ne 1 ] || [ "${stderr_lines[0]}" != "$DAEMON_NAME: $message" ]; then
            echo "daemon $args: status $status, stderr: $stderr"
            return 1
        fi
        diff <(printf '%s\n' "${stderr_lines[@]:1}") "$FIXTURE"
    done <<EOF_ROWS
invalid option -- 'x'|-x true
invalid option -- 'x'|-cfx true
option requires an argument -- 'o'|-o
option requires an argument -- 'R'|-r -R
unrecognized option '--bogus'|--bogus true
option '--output-file' requires an argument|--output-file
option '--help' doesn't allow an argument|--help=yes true
option '--sys' is ambiguous; possibilities: '--syslog' '--syslog-priority' '--syslog-facility' '--syslog-tag'|--sys true
EOF_ROWS
}

@test "without a command the usage text alone is printed, status 1" {
    for args in "" "-S" "-c -f" "-p c.pid -o out.log" "--"; do
        # shellcheck disable=SC2086
        "$DAEMON" $args 2> err > out && return 1
        [ $? -eq 1 ] || { echo "daemon $args"; return 1; }
        cmp err "$FIXTURE"
        [ ! -s out ]
    done
}

@test "-h prints the usage text byte for byte and ends with status 0 without running anything" {
    for help in -h --help --he; do
        run --separate-stderr "$DAEMON" "$help" touch ran
        [ "$status" -eq 0 ]
        [ -z "$output" ]
        "$DAEMON" "$help" touch ran 2> err
        cmp err "$FIXTURE"
        [ ! -e ran ]
    done
}

@test "the usage text is written as two pieces, the synopsis and the option summary" {
    command -v strace > /dev/null || skip "strace not installed"
    # The leak checker of sanitized builds cannot run under a tracer.
    ASAN_OPTIONS=detect_leaks=0 strace -s 4096 -e trace=write -o trace "$DAEMON" -h 2> /dev/null || true
    local synopsis summary
    synopsis=$(head -n 5 "$FIXTURE" | wc -c)
    summary=$(tail -n +6 "$FIXTURE" | wc -c)
    [ "$(grep -c '^write(2, ' trace)" -eq 2 ]
    grep -q "^write(2, \"usage: daemon .*command arguments ...\\\\n\", $synopsis) = $synopsis\$" trace
    grep -q "^write(2, \"  --change-dir .*Show this help\\\\n\", $summary) = $summary\$" trace
}

@test "options are acted on in order: an option after -h is never looked at" {
    run --separate-stderr "$DAEMON" -h -s bogus true
    [ "$status" -eq 0 ]
    run --separate-stderr "$DAEMON" -s bogus -h true
    [ "$status" -eq 4 ]
    [ "$stderr" = "$DAEMON_NAME: unrecognized syslog priority" ]
}

@test "nothing is opened or created before a command-line error" {
    for args in "-s bogus" "-l bogus" "-m 9" "-R 0" "-x" ""; do
        # shellcheck disable=SC2086
        run "$DAEMON" -o out.log -p c.pid -P s.pid $args
        [ "$status" -ne 0 ]
        [ ! -e out.log ] && [ ! -e c.pid ] && [ ! -e s.pid ] || { echo "daemon $args"; return 1; }
    done
}

@test "accepted numbers and names start the run: status 0" {
    while read -r args; do
        # shellcheck disable=SC2086
        "$DAEMON" -f -P s.pid -p c.pid $args sleep 30 || { echo "daemon $args: status $?"; return 1; }
        wait_until has_pid s.pid
        wait_until has_pid c.pid
        track "$(cat s.pid)"
        track "$(cat c.pid)"
        kill_tracked
        rm -f s.pid c.pid "$TEST_DIR/.tracked"
    done <<EOF_ROWS
-R 0x10
-R 010
-R 5s
-m 3x
-m 0 -S
-s none
-l mark
-s info
--restart-delay=7 --output-mask=1
EOF_ROWS
}

@test "words after the command belong to the command, even options of daemon" {
    "$DAEMON" sh -c 'printf "%s\n" "$@" > args' sh -r -p x.pid --help
    wait_until test -s args
    [ "$(cat args)" = "$(printf '%s\n' -r -p x.pid --help)" ]
    [ ! -e x.pid ]
}
