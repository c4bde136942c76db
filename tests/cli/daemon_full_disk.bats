#!/usr/bin/env bats
# A full file system under the output file and under a pid file: a private tmpfs, in a mount
# namespace of the test's own.
load helpers

local_setup() {
    need_root
    unshare --mount true 2>/dev/null || skip "no mount namespaces here"
}

# A child left running by a failed test, found by the unusual argument only its test gives it.
local_teardown() {
    local pid
    for pid in $(pgrep -f "sleep 61.25"); do kill -KILL "$pid" 2>/dev/null || true; done
}

# The scenario, run inside the namespace: a tmpfs of 64 KiB, 48 KiB of it taken by a filler; the
# command writes 600 numbered lines of 100 bytes (more than the room left), says so, waits for
# the filler to go, then writes 300 more. The supervisor's report ends up in ./err, the file
# in ./out.log.
FULL_DISK='
set -eu
mkdir mnt
mount -t tmpfs -o size=64k tmpfs mnt
head -c 49152 /dev/zero > mnt/filler
writer="
    line() { printf \"%05d %s\\n\" \"\$1\" \"\$pad\"; }
    pad=\$(printf \"%093d\" 0)
    for i in \$(seq 1 600); do line \$i; done
    touch first-done
    while [ ! -e go ]; do sleep 0.02; done
    for i in \$(seq 601 900); do line \$i; done"
"$DAEMON" -P sup.pid -o mnt/out.log sh -c "$writer" </dev/null >/dev/null 2>err 3>&-
while [ ! -e first-done ]; do sleep 0.02; done
# The supervisor has read the first part once it warned about the full file system.
for _ in $(seq 500); do grep -q "write" err 2>/dev/null && break; sleep 0.02; done
sleep 0.3
rm mnt/filler
touch go
for _ in $(seq 1000); do [ -e sup.pid ] || break; sleep 0.02; done
cp mnt/out.log out.log
'

@test "a full file system leaves every line of the output file whole, and lines go on once space is back" {
    unshare --mount --propagation private env DAEMON="$DAEMON" sh -c "$FULL_DISK"
    [ ! -e sup.pid ]
    # The supervisor warned about the writes that failed, and about nothing else.
    grep -qx "$DAEMON_NAME: write: No space left on device" err
    [ -z "$(grep -vx "$DAEMON_NAME: write: No space left on device" err)" ]
    # Every line is one of the command's lines, whole, once, in order: none torn or glued.
    awk 'length($0) != 99 || $1 !~ /^[0-9]+$/ || length($1) != 5 || $2 !~ /^0+$/ || NF != 2 {
             print "bad line " NR ": " $0; bad = 1 }
         $1 + 0 <= last { print "out of order at line " NR; bad = 1 }
         { last = $1 + 0 }
         END { exit bad }' out.log
    # The file filled up partway through the first part; the second part came through whole.
    first=$(awk '$1 + 0 <= 600' out.log | wc -l)
    [ "$first" -gt 100 ]
    [ "$first" -lt 600 ]
    [ "$(awk '$1 + 0 > 600' out.log | wc -l)" -eq 300 ]
    # The piece cut short at the full file system was finished first: the file ends in a newline
    # and its size is whole lines.
    [ $(( $(stat -c %s out.log) % 100 )) -eq 0 ]
}

# A child pid file on a file system with no room left at all; the rest of the start is elsewhere.
FULL_PIDFILE='
set -eu
mkdir mnt
mount -t tmpfs -o size=4k tmpfs mnt
head -c 4096 /dev/zero > mnt/filler || true
status=0
"$DAEMON" -P sup.pid -p mnt/child.pid sh -c "exec sleep 61.25" </dev/null >/dev/null 2>err 3>&- ||
    status=$?
echo "$status" > status
ls mnt > left
'

@test "a child pid file that cannot be written fails the start, stops the child and leaves no pid file" {
    unshare --mount --propagation private env DAEMON="$DAEMON" sh -c "$FULL_PIDFILE"
    [ "$(cat status)" = 2 ]
    [ "$(cat err)" = "$DAEMON_NAME: pidfile \`\`mnt/child.pid'': No space left on device" ]
    [ ! -e sup.pid ]
    [ "$(cat left)" = filler ]
    # The child started for it was stopped with the supervisor.
    wait_until eval '! pgrep -f "sleep 61.25" >/dev/null'
}
