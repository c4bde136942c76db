#!/usr/bin/env bats
# No line is lost or reordered while the output file is rotated under a fast writer.
load helpers
load supervise_helpers

local_teardown() {
    cleanup_supervisors
}

@test "a million lines written at full speed survive a SIGHUP every few milliseconds, in order" {
    start_supervisor -H -P sup.pid -o out.log sh -c 'sleep 0.2; exec seq 1 1000000'
    # Rotate now and then, as a log rotator would; every rotation is followed by a SIGHUP.
    hups=0 rotations=0 deadline=$((SECONDS + $(time_limit 60)))
    while alive "$SUP" && [ "$SECONDS" -lt "$deadline" ]; do
        if [ $((hups % 8)) -eq 0 ] && [ -e out.log ]; then
            rotations=$((rotations + 1))
            mv out.log "out.log.$(printf %05d "$rotations")"
        fi
        kill -HUP "$SUP" 2>/dev/null || break
        hups=$((hups + 1))
        sleep 0.003
    done
    [ "$(supervisor_status 30)" = 1 ]
    echo "SIGHUPs: $hups, rotations: $rotations" >&3
    [ "$rotations" -ge 2 ]
    # The last rotation may have come after the last reopen.
    touch out.log
    cat out.log.* out.log >all.log
    seq 1 1000000 | cmp - all.log
}
