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

@test "a long line reaches the system log and the file in the same 4095-byte pieces, between whole lines" {
    # A line of 10000 bytes made of ten-byte cells that say where they start, between short
    # lines, and after it a flood of short lines that the supervisor reads in bursts.
    cat >writer.sh <<'SCRIPT'
echo before
awk 'BEGIN { for (i = 0; i < 1000; i++) printf "%010d", i * 10; print "" }'
seq 1 20000 | sed 's/^/n /'
echo after
SCRIPT
    run_daemon_with_syslog -S -T long -o out.log sh writer.sh
    { echo before; awk 'BEGIN { for (i = 0; i < 1000; i++) printf "%010d", i * 10; print "" }'
      seq 1 20000 | sed 's/^/n /'; echo after; } >expected
    cmp out.log expected
    messages_of long | sed 's/^[^ ]* [^ ]* //' >logged
    # One message per piece: the long line in pieces starting at bytes 0, 4095 and 8190, each
    # line of the flood whole, in order.
    [ "$(wc -l <logged)" -eq $((1 + 3 + 20000 + 1)) ]
    [ "$(sed -n 1p logged)" = before ]
    [ "$(sed -n 2p logged | cut -c1-20)" = 00000000000000000010 ]
    [ "$(sed -n 3p logged | cut -c1-20)" = 04090000000410000000 ]
    [ "$(sed -n 4p logged | cut -c1-20)" = 00000081900000008200 ]
    [ "$(sed -n '5,$p' logged)" = "$(seq 1 20000 | sed 's/^/n /'; echo after)" ]
}

# The messages recorded in raw.out, without the marker of private-syslog, their time stamps and
# pids replaced by TIME and PID.
recorded_messages() {
    grep -v private-syslog-end raw.out |
        sed -E "s/^b(['\"])<([0-9]+)>[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} /b\\1<\\2>TIME /;
                s/\\[[0-9]+\\]: /[PID]: /"
}

# same_as_reference KIND TAG FACILITY PRIORITY OPTION...: on a log socket of KIND, the messages of
# daemon OPTION... are those the C library sends for TAG, FACILITY and PRIORITY (numbers), but for
# their time stamps and pids.
same_as_reference() {
    local kind=$1 tag=$2 facility=$3 priority=$4 ours theirs
    shift 4
    rm -f raw.out
    "$BATS_TEST_DIRNAME/private-syslog" --raw "$kind" raw.out "$SUBREAPER" status "$DAEMON" "$@" \
        -P sup.pid sh -c 'printf "one\n"; printf "a\0b\n"; printf unfinished' </dev/null >out 2>err 3>&-
    ours=$(recorded_messages)
    # Every message carries a time stamp of the C library's form.
    [ "$(grep -cE "^b['\"]<[0-9]+>TIME " <<<"$ours")" -eq 3 ] || { echo "$kind $*: $ours"; return 1; }
    rm -f raw.out
    "$BATS_TEST_DIRNAME/private-syslog" --raw "$kind" raw.out \
        "$LOG_REFERENCE" "$tag" "$facility" "$priority" $'one\n' a unfinished
    theirs=$(recorded_messages)
    [ "$ours" = "$theirs" ] || { printf '%s\n' "$kind $*:" "$ours" "$theirs"; return 1; }
}

@test "each message is byte for byte what the C library's syslog sends, on a datagram or a stream socket" {
    command -v python3 >/dev/null || skip "python3 is not installed"
    [ -x "${LOG_REFERENCE:?run through ctest, or set LOG_REFERENCE}" ]
    local kind
    for kind in dgram stream; do
        same_as_reference "$kind" daemon 24 5 -S
        same_as_reference "$kind" daemon 0 6 -l kern -s info
        same_as_reference "$kind" daemon 24 16 -s none
        same_as_reference "$kind" daemon 192 7 -l mark -s debug
        same_as_reference "$kind" '' 24 5 -T ''
        same_as_reference "$kind" 'a tag' 184 0 -T 'a tag' -l local7 -s emerg
    done
}
