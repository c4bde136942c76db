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
            [ "$output" = "$INSTALL_NAME: ${path%prog}INS@XXXXXX: Symbolic link not followed: its owner is not trusted" ]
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
        [ "$output" = "$INSTALL_NAME: stripping out/target: ${case#*:}" ] || { echo "$case: $output"; false; }
        [ "$(ls -A out)" = target ]
        [ "$(cat out/target)" = old ]
        [ ! -s log ]
        victim_untouched
    done
}

# ---- stripping, kept targets and hard links -------------------------------------------------

# start_attacker PROGRAM ARG...: starts the attacker's helper PROGRAM (a built racing helper) as
# nobody from a copy it can reach, in the background, its output in racer.out; stop_racer ends it.
start_attacker() {
    local helper
    helper=$(reachable_copy "$1")
    shift
    ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$helper" "$@" >racer.out &
    RACER=$!
}

# A strip program that writes through the name it is given, as strip programs do, taking a moment
# before (while a swapped name would be followed) and after (while the result waits to be taken).
slow_strip() {
    printf '#!/bin/sh\nsleep 0.01\nif [ "$1" = -o ]; then cat -- "$4" > "$2"; else cat -- "$1" > /dev/null; fi\nsleep 0.01\n' \
        > slow-strip
    chmod 755 slow-strip
}

@test "a temporary swapped for a link to a root file in the account's tree never lets the strip program write that file" {
    : "${SWAP_TEMPORARY:?run through ctest}"
    slow_strip
    start_attacker "$SWAP_TEMPORARY" -n 2000000 -t 20 link att "$TEST_DIR/vault/victim"
    for i in $(seq 40); do
        STRIPBIN=$PWD/slow-strip "$INSTALL" -s -m 0755 prog "att/prog$i" 2>/dev/null || true
    done
    stop_racer
    victim_untouched
    # What each name holds is the attacker's link or the program, never anything of root's.
    for i in $(seq 40); do
        [ -L "att/prog$i" ] || [ ! -e "att/prog$i" ] || cmp prog "att/prog$i"
    done
    [ -z "$(ls -A att | grep '^INS@')" ] || { ls -lA att; false; }
}

@test "a root file renamed over the stripped temporary is never installed set-user-id" {
    : "${SWAP_TEMPORARY:?run through ctest}"
    slow_strip
    # Copies of a shell that root once staged in the account's tree: root's files, there to take.
    as_nobody mkdir att/stock
    for i in $(seq 200); do cp /bin/sh "att/stock/sh$i"; done
    start_attacker "$SWAP_TEMPORARY" -n 2000000 -t 20 supply att att/stock
    for i in $(seq 40); do
        STRIPBIN=$PWD/slow-strip "$INSTALL" -s -o root -m 4755 prog "att/prog$i" 2>/dev/null || true
    done
    stop_racer
    for i in $(seq 40); do
        [ -e "att/prog$i" ] || continue
        if [ "$(stat -c '%u %a' "att/prog$i")" = "0 4755" ]; then
            cmp prog "att/prog$i" || { echo "att/prog$i is not the program"; false; }
        fi
        ! cmp -s /bin/sh "att/prog$i" || { echo "att/prog$i is the shell"; false; }
    done
    [ -z "$(ls -A att | grep '^INS@')" ] || { ls -lA att; false; }
}

@test "the real strip into an account's tree, racing links and stolen files, installs the stripped program only" {
    : "${SWAP_TEMPORARY:?run through ctest}"
    command -v gcc >/dev/null && command -v strip >/dev/null || skip "needs gcc and binutils"
    printf 'int main(void) { return 0; }\n' > real.c
    gcc -g -o real real.c
    strip -o stripped real
    start_attacker "$SWAP_TEMPORARY" -n 2000000 -t 20 link att "$TEST_DIR/vault/victim"
    for i in $(seq 20); do
        env -u STRIPBIN -u STRIPPROG "$INSTALL" -s -o root -m 4755 real "att/real$i" 2>/dev/null || true
    done
    stop_racer
    victim_untouched
    for i in $(seq 20); do
        [ -L "att/real$i" ] || [ ! -e "att/real$i" ] || cmp stripped "att/real$i"
    done
    [ -z "$(ls -A att | grep '^INS@')" ] || { ls -lA att; false; }
}

@test "a private strip directory exchanged with a root directory beside it leaves that directory and its files alone" {
    : "${SWAP_TEMPORARY:?run through ctest}"
    # Root's directory in the account's tree, with root's files: the one the account exchanges
    # with each private directory as soon as it is made.
    mkdir -m 0755 att/keep
    for name in a b; do printf 'root %s\n' "$name" > "att/keep/$name"; done
    kept=$(stat -c %i att/keep)
    printf '#!/bin/sh\n[ "$1" != -o ] || cat -- "$4" > "$2"\n' > quick-strip
    chmod 755 quick-strip
    # Both on one processor, where the account's helper runs as soon as the directory is made.
    one_processor=()
    if command -v taskset >/dev/null; then
        one_processor=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')")
    fi
    helper=$(reachable_copy "$SWAP_TEMPORARY")
    ASAN_OPTIONS=detect_leaks=0 "${one_processor[@]}" setpriv --reuid=65534 --regid=65534 \
        --clear-groups "$helper" -n 5000000 -t 20 exchange att keep >racer.out &
    RACER=$!
    # Watching the directory before the first run.
    wait_until sh -c 'ls -l "/proc/$0/fd" | grep -q inotify' "$RACER"
    for i in $(seq 100); do
        STRIPBIN=$PWD/quick-strip "${one_processor[@]}" "$INSTALL" -s prog "att/prog$i" \
            2>/dev/null || true
        # Wherever the exchange left it, root's directory holds its files, with its mode; it is
        # put back under its name for the next run (over the empty directory left there).
        keep=$(find att -maxdepth 1 -inum "$kept")
        [ -n "$keep" ] || { ls -lA att; false; }
        [ "$(stat -c '%u %a' "$keep")" = "0 755" ] || { echo "run $i"; ls -ld "$keep"; false; }
        [ "$(ls -A "$keep")" = "a
b" ] || { echo "run $i"; ls -lA "$keep"; false; }
        for name in a b; do [ "$(cat "$keep/$name")" = "root $name" ]; done
        [ "$keep" = att/keep ] || mv -T "$keep" att/keep
    done
    stop_racer
    for i in $(seq 100); do
        [ ! -e "att/prog$i" ] || cmp prog "att/prog$i"
    done
}

@test "a relative STRIPBIN runs the program found from the working directory while the account renames the directories above it" {
    # Root works in its own directory inside the account's tree, with its strip program in
    # bin/; the account keeps exchanging that directory with one of its own that holds another
    # bin/strip, which would leave a mark in root's vault if it ever ran as root.
    as_nobody mkdir -p att/other/bin att/other/out
    printf '#!/bin/sh\n: > %s/vault/ran-the-accounts\n' "$TEST_DIR" > att/other/bin/strip
    chown 65534:65534 att/other/bin/strip
    chmod 755 att/other/bin/strip
    mkdir -m 0755 att/work att/work/bin att/work/out
    printf '#!/bin/sh\n[ "$1" != -o ] || cat -- "$4" > "$2"\n' > att/work/bin/strip
    chmod 755 att/work/bin/strip
    cp prog att/work/prog
    start_racer -n 5000000 -t 20 exchange att/work att/other
    (
        cd att/work
        for i in $(seq 60); do
            STRIPBIN=bin/strip "$INSTALL" -s prog "out/prog$i" 2>/dev/null || true
        done
    )
    stop_racer
    [ ! -e vault/ran-the-accounts ]
    victim_untouched
}

@test "an account's identical file kept by -C is replaced, not made root's set-user-id file under its mapping" {
    : "${MAP_WRITE:?run through ctest}"
    printf 'same contents\n' > src
    as_nobody cp src att/tool
    mine=$(stat -c %i att/tool)
    start_attacker "$MAP_WRITE" -t 20 att/tool "$TEST_DIR/att/ready" "$TEST_DIR/att/go" PAYLOAD
    wait_until test -e att/ready
    run "$INSTALL" -C -o root -m 4755 src att/tool
    [ "$status" -eq 0 ]
    as_nobody touch att/go
    wait "$RACER"
    RACER=
    [ "$(stat -c %i att/tool)" != "$mine" ]
    [ "$(stat -c '%u %a' att/tool)" = "0 4755" ]
    cmp src att/tool
}

@test "-C over an identical file keeps it only with the owner and group it would get, no new set-id bit and no write the mode takes away" {
    printf 'same\n' > src
    # What the target is before (owner:group mode), the options : kept or replaced
    cases=(
        "0:0 644|-o root -g root -m 0644:kept"
        "65534:65534 644|-m 0644:kept"
        "65534:65534 644|-o root -m 0644:replaced"
        "0:65534 644|-g root -m 0644:replaced"
        "0:0 755|-m 4755:replaced"
        "0:0 755|-m 2755:replaced"
        "0:0 4755|-o root -m 4755:kept"
        "0:0 4755|-m 0755:kept"
        "65534:65534 644|-U -o root -m 4755:kept"
        "0:0 666|-m 0755:replaced"
        "0:65534 664|-m 0755:replaced"
        "0:0 664|-m 0644:replaced"
        "0:65534 664|-m 0664:kept"
        "0:0 644|-m 0664:kept"
        "65534:65534 664|-U -m 0644:replaced"
    )
    for case in "${cases[@]}"; do
        IFS='|:' read -r owner group_mode options expected <<< "$case"
        read -r group mode <<< "$group_mode"
        rm -f att/t
        cp src att/t
        chown "$owner:$group" att/t
        chmod "$mode" att/t
        before=$(stat -c %i att/t)
        # shellcheck disable=SC2086
        run "$INSTALL" -C $options src att/t
        [ "$status" -eq 0 ] || { echo "$case: $output"; false; }
        if [ "$expected" = kept ]; then
            [ "$(stat -c %i att/t)" = "$before" ] || { echo "$case: replaced"; false; }
        else
            [ "$(stat -c %i att/t)" != "$before" ] || { echo "$case: kept"; false; }
        fi
    done
    # Repeating an installation changes no inode.
    for mode in 4755 664; do
        rm -f att/again
        "$INSTALL" -C -o root -g nogroup -m "$mode" src att/again
        before=$(stat -c '%i %.9Z' att/again)
        "$INSTALL" -C -o root -g nogroup -m "$mode" src att/again
        [ "$(stat -c '%i %.9Z' att/again)" = "$before" ] || { echo "-m $mode: replaced"; false; }
    done
}

@test "an identical target that its group or others may write is replaced by -C with a mode that takes the write away, and an earlier mapping of it no longer writes into it" {
    : "${MAP_WRITE:?run through ctest}"
    printf 'same contents\n' > src
    # Root's file that everyone may write, and one that the account's group may write.
    for owner_mode in "root:root 666" "root:nogroup 664"; do
        read -r owner mode <<< "$owner_mode"
        rm -f att/conf att/ready att/go
        cp src att/conf
        chown "$owner" att/conf
        chmod "$mode" att/conf
        before=$(stat -c %i att/conf)
        start_attacker "$MAP_WRITE" -t 20 att/conf "$TEST_DIR/att/ready" "$TEST_DIR/att/go" PAYLOAD
        wait_until test -e att/ready
        run "$INSTALL" -C -m 0755 src att/conf
        [ "$status" -eq 0 ] || { echo "$owner_mode: $output"; false; }
        as_nobody touch att/go
        wait "$RACER"
        RACER=
        [ "$(stat -c %i att/conf)" != "$before" ] || { echo "$owner_mode: kept"; false; }
        [ "$(stat -c '%U:%G %a' att/conf)" = "root:root 755" ]
        cmp src att/conf
    done
}

@test "a protected target with another link is refused with 71 and its flags and links stay" {
    command -v chattr >/dev/null || skip "needs e2fsprogs"
    printf 'root data\n' > vault/secret
    chmod 600 vault/secret
    chattr +i vault/secret 2>/dev/null || skip "no file flags on this file system"
    chattr -i vault/secret
    printf 'new\n' > src
    # The attacker's second name of root's file, made here by root so that it does not depend on
    # the hard-link settings.
    for flag in i a; do
        rm -f att/conf
        ln vault/secret att/conf
        chattr +$flag vault/secret
        # options : the message after "install: "
        cases=(
            ":att/conf: immutable or append-only file with 2 links"
            "-C:att/conf: immutable or append-only file with 2 links"
            "-b:att/conf: immutable or append-only file with 2 links"
            "-l h:link src -> att/conf: immutable or append-only file with 2 links"
            "-l m:link src -> att/conf: immutable or append-only file with 2 links"
            "-l s:symlink src -> att/conf: immutable or append-only file with 2 links"
        )
        for case in "${cases[@]}"; do
            IFS=: read -r options message <<< "$case"
            # shellcheck disable=SC2086
            run "$INSTALL" $options src att/conf
            [ "$status" -eq 71 ] || { echo "+$flag $options: $status $output"; false; }
            [ "$output" = "$INSTALL_NAME: $message" ] || { echo "+$flag $options: $output"; false; }
            [ "$(lsattr vault/secret | cut -c5,6)" = "$([ $flag = i ] && echo i- || echo -a)" ] ||
                { lsattr vault/secret; false; }
            [ "$(stat -c %h vault/secret)" = 2 ]
            [ "$(cat vault/secret)" = "root data" ]
            [ "$(ls -A att)" = conf ]
        done
        chattr -i -a vault/secret
    done
    # With one link the protected target is replaced as before.
    rm att/conf
    chattr +i vault/secret
    run "$INSTALL" src vault/secret
    [ "$status" -eq 0 ]
    cmp src vault/secret
}

@test "-l h through the account's link to a root file is refused, raced or not" {
    : "${SWAP_LINK:?run through ctest}"
    as_nobody ln -s "$TEST_DIR/vault/victim" att/src
    run "$INSTALL" -l h att/src att/dst
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: link att/src -> att/dst: Symbolic link not followed: its owner is not trusted" ]
    [ ! -e att/dst ]
    # The account's own link to its own file is followed; root's file never becomes linked.
    as_nobody rm att/src
    as_nobody sh -c 'echo mine > att/own; ln -s own att/src'
    run "$INSTALL" -l h att/src att/dst
    [ "$status" -eq 0 ]
    [ "$(stat -c %i att/dst)" = "$(stat -c %i att/own)" ]
    as_nobody ln -s "$TEST_DIR/vault/victim" att/bad
    start_racer -n 5000000 -t 20 exchange att/src att/bad
    for i in $(seq 200); do
        "$INSTALL" -l h att/src "att/dst$i" 2>/dev/null || true
    done
    stop_racer
    victim_untouched
}

@test "root installs into a build account's staging tree, stripped or not, and repeating it changes no inode" {
    command -v gcc >/dev/null && command -v strip >/dev/null || skip "needs gcc and binutils"
    printf 'int main(void) { return 0; }\n' > tool.c
    gcc -g -o tool tool.c
    strip -o tool.stripped tool
    printf 'conf\n' > conf
    as_nobody mkdir -p att/stage/bin att/stage/etc att/real
    # The account's own link to its own directory leads the installation there.
    as_nobody ln -s ../real att/stage/lib
    for round in 1 2; do
        run env -u STRIPBIN -u STRIPPROG "$INSTALL" -C -s -o root -g root -m 0755 tool att/stage/bin
        [ "$status" -eq 0 ] || { echo "$round: $output"; false; }
        run "$INSTALL" -C -o root -g root -m 0644 conf att/stage/etc
        [ "$status" -eq 0 ] || { echo "$round: $output"; false; }
        run "$INSTALL" -C -m 0644 conf att/stage/lib/conf
        [ "$status" -eq 0 ] || { echo "$round: $output"; false; }
        [ "$round" = 2 ] || before=$(stat -c '%i %.9Z' att/stage/bin/tool att/stage/etc/conf att/real/conf)
    done
    [ "$(stat -c '%i %.9Z' att/stage/bin/tool att/stage/etc/conf att/real/conf)" = "$before" ]
    cmp tool.stripped att/stage/bin/tool
    [ "$(stat -c '%u %g %a' att/stage/bin/tool att/stage/etc/conf)" = "0 0 755
0 0 644" ]
    [ "$(ls -A att/stage/bin att/stage/etc att/real | grep -c '^INS@')" = 0 ]
}

@test "a source exchanged with a FIFO between its examination and its opening never holds the run" {
    printf 'source\n' > att/src
    mkfifo att/fifo
    chown -h 65534:65534 att/src att/fifo
    mkdir out
    start_racer -n 5000000 -t 30 exchange att/src att/fifo
    local hung=0 limit
    limit=$(time_limit 5)
    for _ in $(seq 60); do
        run timeout "$limit" "$INSTALL" -m 0644 att/src out/t
        # A run ends on its own: with the source's bytes, or refused with a message.
        if [ "$status" -eq 124 ]; then hung=$((hung + 1)); fi
        if [ "$status" -eq 0 ]; then [ "$(cat out/t)" = source ]; fi
    done
    stop_racer
    [ "$hung" -eq 0 ]
    [ -z "$(ls -A out | grep '^INS@')" ]
}
