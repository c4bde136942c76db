#!/usr/bin/env bats
# The relay to the system log, received by a real syslog daemon (busybox syslogd) that listens on
# a /dev/log of its own in a private mount namespace (tests/cli/private-syslog).
load helpers
load supervise_helpers

local_setup() {
    need_root
    command -v busybox >/dev/null || skip "busybox is not installed"
    unshare --mount true 2>/dev/null || skip "no mount namespaces here"
    need_subreaper
}

local_teardown() {
    cleanup_supervisors
}

# Runs daemon with the arguments under the subreaper and a private syslog writing ./syslog.out;
# returns when the supervisor and all its descendants have ended.
run_daemon_with_syslog() {
    "$BATS_TEST_DIRNAME/private-syslog" syslog.out "$SUBREAPER" status "$DAEMON" "$@" \
        </dev/null >out 2>err 3>&-
}

# The messages of a tag, without the syslog daemon's time stamp and host name.
messages_of() {
    awk -v tag="$1" '$6 ~ "^" tag "\\[" { $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print }' syslog.out
}

@test "each line reaches the system log with the tag, the supervisor's pid, the facility and the priority" {
    run_daemon_with_syslog -l local3 -s warning -T svc -P sup.pid \
        sh -c 'echo "supervisor $PPID"; echo second line'
    sup=$(messages_of svc | sed -n 's/.*: supervisor //p')
    [ -n "$sup" ]
    [ "$(messages_of svc)" = "local3.warn svc[$sup]: supervisor $sup
local3.warn svc[$sup]: second line" ]
    # The supervisor ended with status 1 when the child had ended.
    grep -qx "$sup 1" status
}

@test "-s alone logs with the facility daemon and the tag daemon" {
    run_daemon_with_syslog -s info sh -c 'echo hello'
    messages_of daemon | grep -Eqx 'daemon\.info daemon\[[0-9]+\]: hello'
}

@test "with -S and -o every line goes to the system log and to the file, whole in the file" {
    run_daemon_with_syslog -S -T both -o out.log sh -c 'echo one; printf "two\0hidden\n"; printf unfinished'
    [ "$(messages_of both | sed 's/^[^ ]* [^ ]* //')" = "one
two
unfinished" ]
    messages_of both | grep -q '^daemon\.notice '
    [ "$(od -An -c out.log | tr -s ' ')" = "$(printf 'one\ntwo\0hidden\nunfinished' | od -An -c | tr -s ' ')" ]
}
