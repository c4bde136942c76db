#!/usr/bin/env bats
# The installer run as root on paths another user can write: that user (nobody, racing with the
# swap_link helper) must not turn a run into a change of root's files. The victims are files and
# directories the test makes in a root-only directory; every link is placed where the kernel's
# protected-link settings do not apply (no sticky world-writable directory), so the result is
# ours whatever those settings are.
load helpers

local_setup() {
    need_root
    mkdir -m 700 vault
    printf 'victim\n' > vault/victim
    chmod 755 vault/victim
    printf '#!/bin/sh\necho new\n' > prog
    # The attacker's own directory, not writable by others, and reachable for its owner.
    chmod a+x "$TEST_DIR"
    mkdir -m 755 att
    chown 65534:65534 att
}

as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

# The victim as it was made: its contents, owner and mode, and nothing else in its directory.
victim_untouched() {
    [ "$(cat vault/victim)" = victim ]
    [ "$(stat -c '%u %a %h' vault/victim)" = "0 755 1" ]
    [ "$(ls -A vault)" = victim ]
}

@test "a name swapped for a link during -m 4755 into a world-writable directory never makes root's file set-user-id" {
    mkdir -m 777 pub
    start_racer -n 5000000 -t 20 link pub/prog "$TEST_DIR/vault/victim"
    for _ in $(seq 40); do
        "$INSTALL" -m 4755 prog pub/prog 2>/dev/null || true
    done
    stop_racer
    victim_untouched
    # What the name holds is either the attacker's link or a complete set-user-id copy.
    if [ -f pub/prog ] && [ ! -L pub/prog ]; then
        [ "$(stat -c '%u %a' pub/prog)" = "0 4755" ]
        cmp prog pub/prog
    fi
    [ -z "$(ls -A pub | grep '^INS@')" ]
}

@test "a subdirectory exchanged with a link to a root directory leaves that directory untouched" {
    printf 'victim\n' > vault/prog
    chmod 600 vault/prog
    as_nobody mkdir att/sub
    as_nobody ln -s "$TEST_DIR/vault" att/alt
    start_racer -n 5000000 -t 20 exchange att/sub att/alt
    for _ in $(seq 40); do
        "$INSTALL" -m 4777 prog att/sub/prog 2>/dev/null || true
    done
    stop_racer
    [ "$(cat vault/prog)" = victim ]
    [ "$(stat -c '%u %a %h' vault/prog)" = "0 600 1" ]
    [ "$(ls -A vault | sort | tr '\n' ' ')" = "prog victim " ]
    # The copies went into the attacker's directory, wherever it was at the time.
    [ -z "$(ls -A att/sub att/alt/ 2>/dev/null | grep '^INS@')" ]
}

@test "-C over a second hard link of a root 0600 file replaces the name and leaves the file alone" {
    printf 'same\n' > vault/secret
    chmod 600 vault/secret
    # The attacker's link, made here by root so that it does not depend on the hard-link settings.
    ln vault/secret att/conf
    printf 'same\n' > src
    run "$INSTALL" -C -o nobody -m 0666 src att/conf
    [ "$status" -eq 0 ]
    [ "$(stat -c '%u %a %h' vault/secret)" = "0 600 1" ]
    [ "$(stat -c '%U %a %h' att/conf)" = "nobody 666 1" ]
    [ "$(cat att/conf)" = same ]
}

@test "links in the target path are followed only for a trusted owner" {
    mkdir -m 755 real
    ln -s real root_link
    as_nobody mkdir att/own
    as_nobody ln -s own att/to_own
    as_nobody ln -s "$TEST_DIR/vault" att/to_vault
    # path : expected status : where the file must then be ("-" for nowhere)
    cases=(
        "root_link/prog:0:real/prog"
        "att/to_own/prog:0:att/own/prog"
        "att/to_vault/prog:71:-"
    )
    for case in "${cases[@]}"; do
        IFS=: read -r path expected where <<< "$case"
        run "$INSTALL" -m 4755 prog "$path"
        [ "$status" -eq "$expected" ] || { echo "$path: $status $output"; false; }
        if [ "$where" = - ]; then
            [ "$output" = "install: ${path%prog}INS@XXXXXX: Symbolic link not followed: its owner is not trusted" ]
        else
            cmp prog "$where"
        fi
    done
    victim_untouched
}

@test "a user's own link leads the user's run wherever the user may write" {
    mkdir -m 777 open
    as_nobody ln -s "$TEST_DIR/open" att/mine
    cd att
    run as_nobody "$(reachable_copy "$INSTALL")" -m 0644 ../prog mine/prog
    [ "$status" -eq 0 ]
    cmp ../prog ../open/prog
    [ "$(stat -c '%U %a' ../open/prog)" = "nobody 644" ]
}

@test "a hang-up, interrupt or termination during the run removes the temporary and ends the run by that signal" {
    mkdir out
    printf 'old\n' > out/target
    # The strip program runs while the temporary exists, and signals the installer then.
    for signal in HUP INT TERM; do
        printf '#!/bin/sh\nkill -s %s $PPID\nexit 0\n' "$signal" > signal-strip
        chmod 755 signal-strip
        run env STRIPBIN="$PWD/signal-strip" "$INSTALL" -s prog out/target
        [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || { echo "$signal: $status $output"; false; }
        [ "$(ls -A out)" = target ]
        [ "$(cat out/target)" = old ]
    done
}

@test "a hang-up ignored by the caller stays ignored" {
    mkdir out
    # Signals, then strips from the source as a strip program would: here, a plain copy.
    printf '#!/bin/sh\nkill -s HUP $PPID\ncat "$4" > "$2"\n' > signal-strip
    chmod 755 signal-strip
    run sh -c 'trap "" HUP; exec env STRIPBIN="$1" "$2" -s prog out/target' sh "$PWD/signal-strip" "$INSTALL"
    [ "$status" -eq 0 ]
    cmp prog out/target
}

@test "a temporary that the strip program replaced is taken only as a regular file of ours with one link" {
    mkdir out
    printf 'old\n' > out/target
    # How the strip program leaves the temporary ($2) : the expected report after "stripping out/target: "
    # Nothing is flushed or digested before the file is accepted: a pipe, reached through the
    # name, would fail the flush (or block the digest's read) and be reported so.
    cases=(
        'ln -sf "$VICTIM" "$2":Too many levels of symbolic links'
        'rm -f "$2"; ln "$VICTIM" "$2":Wrong medium type'
        'cat "$4" > "$2"; chown 65534 "$2":Wrong medium type'
        'rm -f "$2"; mkfifo "$2":Wrong medium type'
        '[ -p pipe ] || mkfifo pipe; ln -sf "$PWD/pipe" "$2":Too many levels of symbolic links'
    )
    for case in "${cases[@]}"; do
        printf '#!/bin/sh\n%s\n' "${case%%:*}" > replacing-strip
        chmod 755 replacing-strip
        rm -f log
        run env VICTIM="$TEST_DIR/vault/victim" STRIPBIN="$PWD/replacing-strip" \
            "$INSTALL" -s -S -M log -h sha256 -m 4755 prog out/target
        [ "$status" -eq 71 ] || { echo "$case: $status $output"; false; }
        [ "$output" = "install: stripping out/target: ${case#*:}" ] || { echo "$case: $output"; false; }
        [ "$(ls -A out)" = target ]
        [ "$(cat out/target)" = old ]
        [ ! -s log ]
        victim_untouched
    done
}
