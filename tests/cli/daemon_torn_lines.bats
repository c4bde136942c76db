#!/usr/bin/env bats
# No line of the output file holds parts of two pieces: a piece cut short and never finished, or
# a last line left without its newline, is followed by a newline before anything else is
# appended, by the same supervisor after a reopen or by the next one.
load helpers
load supervise_helpers

local_teardown() {
    cleanup_supervisors
}

# Runs daemon with the arguments under the subreaper, which returns once the supervisor and all
# it started have ended.
run_to_end() {
    need_subreaper
    "$SUBREAPER" status "$DAEMON" "$@" </dev/null >out 2>err 3>&-
}

@test "a last line left unfinished by an earlier run is ended before the next run's first line" {
    run_to_end -P sup.pid -o out.log printf 'unfinished'
    [ "$(cat out.log)" = unfinished ]
    run_to_end -P sup.pid -o out.log sh -c 'echo second; printf third'
    # The file cannot tell a cut piece from a command's own last line: both get the newline.
    [ "$(od -An -c out.log | tr -s ' ')" = "$(printf 'unfinished\nsecond\nthird' | od -An -c | tr -s ' ')" ]
    # A file that ends with its newline gets none more.
    printf 'whole\n' >whole.log
    run_to_end -P sup.pid -o whole.log echo next
    [ "$(cat whole.log)" = "whole
next" ]
}

@test "a file opened again on SIGHUP that ends within a line gets the newline first" {
    start_supervisor -H -P sup.pid -o out.log \
        sh -c 'echo first; while [ ! -e go ]; do sleep 0.02; done; echo second'
    wait_until grep -q first out.log
    # Another writer of the same file leaves it within a line.
    printf 'partial' >>out.log
    kill -HUP "$SUP"
    touch go
    [ "$(supervisor_status)" = 1 ]
    [ "$(cat out.log)" = "first
partial
second" ]
}

# The scenarios run in a mount namespace of their own, on a tmpfs of 64 KiB with 48 KiB taken by
# a filler. The command writes numbered lines of 100 bytes until the file system is full and a
# line was cut short (the file's size is no longer a multiple of 100). $1 is what follows:
# "reopen" sends SIGHUP while the file system is still full, then frees it and has the command
# write 20 more lines; "restart" stops the supervisor while it is full, frees it and runs a second
# supervisor on the same file. The file ends up in ./out.log, the warnings in ./err.
FULL_DISK_CUT='
set -eu
mkdir mnt
mount -t tmpfs -o size=64k tmpfs mnt
head -c 49152 /dev/zero >mnt/filler
writer="
    line() { printf \"%05d %s\\n\" \"\$1\" \"\$pad\"; }
    pad=\$(printf \"%093d\" 0)
    i=0
    while [ ! -e stop ]; do i=\$((i + 1)); line \$i; [ \$i -lt 2000 ] || sleep 0.01; done
    while [ ! -e go ]; do sleep 0.02; done
    for j in \$(seq 1 20); do line \$((i + j)); done"
"$SUBREAPER" status "$DAEMON" -H -P sup.pid -o mnt/out.log sh -c "$writer" </dev/null >/dev/null 2>err 3>&- &
cut_short() { [ -s mnt/out.log ] && [ $(($(stat -c %s mnt/out.log) % 100)) -ne 0 ]; }
for _ in $(seq 1000); do cut_short && break; sleep 0.02; done
cut_short
touch stop
# The descriptor of the output file in the supervisor: a reopen opens the new one first.
output_fd() {
    for fd in /proc/"$(cat sup.pid)"/fd/*; do
        if [ "$(readlink "$fd")" = "$PWD/mnt/out.log" ]; then echo "${fd##*/}"; fi
    done
}
if [ "$1" = reopen ]; then
    old_fd=$(output_fd)
    kill -HUP "$(cat sup.pid)"
    for _ in $(seq 1000); do [ "$(output_fd)" != "$old_fd" ] && break; sleep 0.02; done
    [ "$(output_fd)" != "$old_fd" ]
    rm mnt/filler
    touch go
    for _ in $(seq 1000); do [ -e sup.pid ] || break; sleep 0.02; done
else
    kill -TERM "$(cat sup.pid)"
    for _ in $(seq 1000); do [ -e sup.pid ] || break; sleep 0.02; done
    rm mnt/filler
    "$SUBREAPER" status "$DAEMON" -P sup2.pid -o mnt/out.log echo second-run </dev/null >/dev/null 2>>err 3>&-
fi
[ ! -e sup.pid ] && [ ! -e sup2.pid ]
cp mnt/out.log out.log
'

# Every line of out.log is one of the command's lines, or the front part of one (the piece cut
# short): never two of them run together.
only_whole_or_cut_lines() {
    ! grep -nvxE '[0-9]{5} 0{93}|[0-9]{1,5}|[0-9]{5} 0{0,92}|second-run' out.log
}

@test "a piece cut short by a full file system and dropped at a reopen of the same file is followed by a newline" {
    need_root
    unshare --mount true 2>/dev/null || skip "no mount namespaces here"
    need_subreaper
    unshare --mount --propagation private env DAEMON="$DAEMON" SUBREAPER="$SUBREAPER" \
        sh -c "$FULL_DISK_CUT" sh reopen
    only_whole_or_cut_lines
    # The cut line is there, ended by the newline, and the 20 lines after the reopen are whole.
    [ "$(grep -cvE '^[0-9]{5} 0{93}$' out.log)" -eq 1 ]
    [ "$(tail -n 20 out.log | grep -cE '^[0-9]{5} 0{93}$')" -eq 20 ]
    grep -q "^$DAEMON_NAME: write: No space left on device\$" err
}

@test "a run that ends owing part of a piece leaves the next run's first line on a line of its own" {
    need_root
    unshare --mount true 2>/dev/null || skip "no mount namespaces here"
    need_subreaper
    unshare --mount --propagation private env DAEMON="$DAEMON" SUBREAPER="$SUBREAPER" \
        sh -c "$FULL_DISK_CUT" sh restart
    only_whole_or_cut_lines
    [ "$(tail -n 1 out.log)" = second-run ]
    [ "$(grep -cvE '^([0-9]{5} 0{93}|second-run)$' out.log)" -eq 1 ]
}
