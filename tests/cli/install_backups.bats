#!/usr/bin/env bats
# Backups (-b) are made in one step: the old target is linked under a temporary name in its
# directory, which is renamed over the backup name. The backup name always holds the old backup or
# the new one, whatever ends the run, and concurrent runs replacing one target all succeed.
load helpers

local_setup() {
    printf 'new\n' >prog
}

# The target and its backup as they are before each run.
prepare() {
    rm -f target target.old INS@*
    printf 'old\n' >target
    printf 'backup\n' >target.old
}

@test "a run ended at any step of the backup leaves the old backup or the new one, and a caught signal leaves no temporary" {
    for call in unlinkat linkat renameat,renameat2; do
        for when in 1 2; do
            for signal in TERM INT HUP KILL; do
                prepare
                status=0
                ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace="$call" \
                    -e inject="$call":signal="$signal":when="$when" "$INSTALL" -b prog target || status=$?
                what="$call #$when, SIG$signal: status $status"
                case "$(cat target.old 2>/dev/null)" in
                backup | old) ;;
                *) echo "$what: the backup is gone or broken: $(ls)"; false ;;
                esac
                case "$(cat target)" in
                old | new) ;;
                *) echo "$what: the target is gone or broken"; false ;;
                esac
                if [ "$status" -ne 0 ] && [ "$signal" != KILL ]; then
                    [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || { echo "$what"; false; }
                    [ "$(ls | grep -c '^INS@')" -eq 0 ] || { echo "$what: left $(ls)"; false; }
                fi
            done
        done
    done
}

@test "the backup step leaves nothing but the backup beside the target, also over a backup that is a link to the target" {
    prepare
    "$INSTALL" -b prog target
    [ "$(cat target.old)" = old ]
    [ "$(ls)" = "$(printf 'prog\ntarget\ntarget.old')" ]
    # The backup already names the file at the target: the rename leaves both names, and the
    # temporary one is removed.
    rm target.old
    ln target target.old
    printf 'newer\n' >prog
    "$INSTALL" -b prog target
    [ "$(cat target.old)" = new ]
    [ "$(cat target)" = newer ]
    [ "$(ls)" = "$(printf 'prog\ntarget\ntarget.old')" ]
}

@test "32 concurrent runs with -b over one target all succeed, and target and backup each hold a whole file that was installed" {
    for i in $(seq 32); do
        { printf 'content %d\n' "$i"; head -c 262144 /dev/zero | tr '\0' "$((i % 10))"; } >"src$i"
    done
    printf 'first\n' >target
    for round in $(seq 5); do
        pids=()
        for i in $(seq 32); do
            "$INSTALL" -b "src$i" target 2>"err$i" &
            pids+=($!)
        done
        failed=0
        for i in $(seq 32); do wait "${pids[$((i - 1))]}" || { failed=1; echo "round $round, run $i: $(cat "err$i")"; }; done
        [ "$failed" -eq 0 ]
        for name in target target.old; do
            whole=0
            for candidate in src* ; do cmp -s "$name" "$candidate" && whole=1; done
            if [ "$round" -eq 1 ] && [ "$name" = target.old ] && [ "$(cat "$name")" = first ]; then whole=1; fi
            [ "$whole" -eq 1 ] || { echo "round $round: $name is no whole file installed: $(head -c 20 "$name")"; false; }
        done
        [ "$(ls | grep -c '^INS@')" -eq 0 ]
    done
}
