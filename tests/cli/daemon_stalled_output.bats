#!/usr/bin/env bats
# A reader of the supervisor's output that stops reading (a FIFO's reader, the reader of a piped
# standard output, a system-log daemon) costs the service its pace, never its stop: while a line
# waits for room the supervisor reads nothing more from the command, which blocks, and SIGTERM
# still ends the supervisor at once, dropping what has no room and counting it in one warning.
# Every stalled reader is stopped with SIGSTOP and resumed or killed by the test.
load helpers
load private_area

local_setup() {
    make_private_area
    command -v python3 >/dev/null || skip "python3 is not installed"
}

local_teardown() {
    remove_private_area
}

# The command: numbered lines, for ever.
NUMBERED='i=0; while :; do i=$((i + 1)); echo "$i"; done'

# True when process $1 is stopped.
stopped() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" = T ]
}

# True when the pipe or FIFO at path $1 has no room left for another line: it holds more than its
# size less a page.
pipe_full() {
    python3 -c '
import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
held = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
size = fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ
sys.exit(0 if held > size - 4096 else 1)' "$1"
}

# True when the pipe on which supervisor $1 reads its command is full: it reads it no longer.
command_pipe_full() {
    local fd
    for fd in /proc/"$1"/fd/*; do
        case $(readlink "$fd") in pipe:*) pipe_full "$fd" && return 0 ;; esac
    done
    return 1
}

# True when the file $1 holds the lines 1, 2, 3, ... in order, at least one.
consecutive_lines() {
    [ -s "$1" ] && awk '$0 != NR { exit 1 }' "$1"
}

# A reader of FIFO $1 into file $2 that has opened it (without waiting for a writer) and stopped
# before reading; sets READER.
stopped_fifo_reader() {
    sh -c 'exec 4<>"$1"; exec 5<"$1"; exec 4>&-; kill -STOP $$; exec cat <&5 >"$2"' sh "$1" "$2" &
    READER=$!
    wait_until stopped "$READER"
}

# Stops the supervisor of sup.pid once its command's pipe is full, then checks that it ended,
# removed its pid file and reported what it dropped.
term_while_stalled() {
    local sup
    wait_until test -s sup.pid
    sup=$(cat sup.pid)
    wait_until command_pipe_full "$sup"
    kill -TERM "$sup"
    wait_until gone "$sup" || { echo "$1: the supervisor did not stop"; return 1; }
    [ ! -e sup.pid ]
    grep -Eqx "$DAEMON_NAME: dropped [0-9]+ lines: no room in the output" err ||
        { echo "$1: $(cat err)"; return 1; }
}

# Resumes the stopped reader and checks that it got every line from before the stop, in order.
resumed_reader_got_all() {
    kill -CONT "$READER"
    wait_until gone "$READER"
    consecutive_lines got || { echo "$1: lines lost before the stop"; return 1; }
}

stalled_fifo_and_stdout() {
    mkfifo fifo
    stopped_fifo_reader fifo got
    "$AREA_DAEMON" -P sup.pid -o fifo sh -c "$NUMBERED" 2>err
    term_while_stalled "-o FIFO"
    resumed_reader_got_all "-o FIFO"
    rm -f got err
    # A standard output that is a pipe, shared with the caller and never made non-blocking.
    { "$AREA_DAEMON" -P sup.pid sh -c "$NUMBERED" 2>err; } | sh -c 'kill -STOP $$; exec cat >got' &
    READER=$!
    wait_until stopped "$READER"
    term_while_stalled "standard output"
    resumed_reader_got_all "standard output"
}

@test "SIGTERM ends the supervisor at once while a FIFO's reader or its standard output's reader has stopped reading" {
    AREA_FUNCTIONS="stopped pipe_full command_pipe_full consecutive_lines stopped_fifo_reader term_while_stalled resumed_reader_got_all" \
        NUMBERED=$NUMBERED run in_private_area stalled_fifo_and_stdout
    echo "$output"
    [ "$status" -eq 0 ]
}

stall_and_resume() {
    mkfifo fifo
    stopped_fifo_reader fifo got
    "$AREA_DAEMON" -P sup.pid -o fifo seq 1 200000 2>err
    wait_until test -s sup.pid
    local sup
    sup=$(cat sup.pid)
    wait_until pipe_full fifo
    # The supervisor waits for room and the command for the supervisor; then the reader resumes.
    kill -CONT "$READER"
    wait_until gone "$sup"
    wait_until gone "$READER"
    [ "$(wc -l <got)" -eq 200000 ]
    consecutive_lines got
    [ ! -s err ]
}

@test "a FIFO's reader that stops and resumes gets every line in order, none dropped" {
    AREA_FUNCTIONS="stopped pipe_full consecutive_lines stopped_fifo_reader" \
        run in_private_area stall_and_resume
    echo "$output"
    [ "$status" -eq 0 ]
}

# Inside a private syslog: its daemon stopped, a supervisor relaying to it and to a file.
STALLED_LOG='
set -e
kill -STOP "$SYSLOGD_PID"
"$AREA_DAEMON" -S -T stalled -P sup.pid -o out.log sh -c "$NUMBERED" 2>err
status=0
term_while_stalled "system log" || status=$?
kill -CONT "$SYSLOGD_PID"
exit "$status"
'

stalled_log() {
    cp "$BATS_DIR/private-syslog" .
    export -f stopped pipe_full command_pipe_full term_while_stalled wait_until time_limit alive gone
    AREA_DAEMON=$AREA_DAEMON NUMBERED=$NUMBERED ./private-syslog syslog.out bash -c "$STALLED_LOG"
    # The file got every line from before the stop, and so did the log daemon, in order, tagged.
    consecutive_lines out.log
    sed -n 's/.* stalled\[[0-9]*\]: //p' syslog.out >logged
    consecutive_lines logged
}

@test "SIGTERM ends the supervisor at once while the system log daemon has stopped reading" {
    command -v busybox >/dev/null || skip "busybox is not installed"
    AREA_FUNCTIONS="stopped pipe_full command_pipe_full consecutive_lines term_while_stalled" \
        NUMBERED=$NUMBERED STALLED_LOG=$STALLED_LOG BATS_DIR=$BATS_TEST_DIRNAME \
        run in_private_area stalled_log
    echo "$output"
    [ "$status" -eq 0 ]
}
