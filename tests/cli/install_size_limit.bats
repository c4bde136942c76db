#!/usr/bin/env bats
# Under a file size limit (ulimit -f) a write beyond it fails with EFBIG instead of ending the run
# by SIGXFSZ: the failure is reported as any failed write is, with status 71, the temporary removed
# and the old target kept; the strip program inherits the ignored signal.
load helpers

local_setup() {
    printf 'old\n' >target
    head -c 3000000 /dev/urandom >big
}

# limited BYTES COMMAND...: runs COMMAND with a file size limit of BYTES.
limited() {
    local bytes=$1
    shift
    prlimit --fsize="$bytes" "$@"
}

@test "a copy past the file size limit, by the kernel or through the buffer, reports the short write with 71 and keeps the old target" {
    for options in "" "-M log -h sha256" "-S"; do
        rm -f log
        # A limit that is no whole number of the copy's blocks, so that a write stops part of the way.
        # shellcheck disable=SC2086
        run limited 1000000 "$INSTALL" $options big target
        [ "$status" -eq 71 ] || { echo "'$options': $status $output"; false; }
        [[ "$output" =~ ^"$INSTALL_NAME: short write to INS@"......": "[1-9][0-9]*" bytes written, 3000000 bytes asked to write"$ ]]
        [ "$(cat target)" = old ]
        [ "$(ls | grep -c '^INS@')" -eq 0 ]
    done
}

@test "a log already at the file size limit ends the run with 71 after the operand, its line not written" {
    head -c 4096 /dev/zero >log
    printf 'small\n' >small
    run limited 4096 "$INSTALL" -M log small installed
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: write log: File too large" ]
    cmp small installed
    [ "$(wc -c <log)" -eq 4096 ]
}

@test "the strip program runs with SIGXFSZ ignored, so a strip past the limit fails with 70 and removes the temporary" {
    printf '#!/bin/sh\n' >prog
    # Records the signals it ignores, then writes past the limit as a strip program might.
    cat >strip <<END
#!/bin/sh
grep '^SigIgn:' /proc/\$\$/status >'$PWD/ignored'
[ "\$1" = -o ] && exit 1
head -c 2000000 /dev/zero 2>/dev/null >>"\$1" && exit 0
echo "write failed: \$?" >'$PWD/strip.out'
exit 1
END
    chmod 755 strip
    run env STRIPBIN="$PWD/strip" prlimit --fsize=1048576 "$INSTALL" -s prog target
    [ "$status" -eq 70 ]
    [[ "$output" == "$INSTALL_NAME: strip command $PWD/strip failed on "*INS@* ]]
    # SIGXFSZ is signal 25: bit 24 of the mask.
    mask=$(awk '{ print $2 }' ignored)
    [ $((0x$mask >> 24 & 1)) -eq 1 ]
    [ "$(cat strip.out)" = "write failed: 1" ]
    [ "$(cat target)" = old ]
    [ "$(ls | grep -c '^INS@')" -eq 0 ]
}
