#!/usr/bin/env bats
# Installing with -s: real programs stripped by the real strip, fake strip programs only to fail.
load helpers

local_setup() {
    command -v gcc >/dev/null && command -v strip >/dev/null || skip "needs gcc and binutils"
    printf 'int main(void) { return 0; }\n' > prog.c
    gcc -g -o prog prog.c
    unset DONTSTRIP STRIPBIN STRIPPROG
    mkdir bin
}

# A fake strip program from a shell body; "$@" are the arguments install passes.
fake_strip() {
    printf '#!/bin/sh\n%s\n' "$1" > fake-strip
    chmod +x fake-strip
    export STRIPBIN=$PWD/fake-strip
}

has_symbols() { nm "$1" 2>/dev/null | grep -q ' main$'; }

# True when the strip program works in a private directory for targets in the directory $1:
# someone other than root and this user can change what stands in $1, either as its owner or
# because others may write it (sticky or not), or can change what stands at its name or at that of
# a directory above it: the directory holding the name is writable by others and not sticky, or
# is sticky with the name or the directory another account's, or belongs to another account.
private_strip() {
    local dir owner mode parent parent_owner parent_mode
    dir=$(realpath "$1")
    read -r owner mode <<< "$(stat -c '%u %a' "$dir")"
    trusted "$owner" && ! ((8#$mode & 8#002)) || return 0
    while [ "$dir" != / ]; do
        parent=$(dirname "$dir")
        read -r parent_owner parent_mode <<< "$(stat -c '%u %a' "$parent")"
        if ((8#$parent_mode & 8#002)); then
            ((8#$parent_mode & 8#1000)) && trusted "$owner" && trusted "$parent_owner" || return 0
        else
            trusted "$parent_owner" || return 0
        fi
        dir=$parent owner=$parent_owner
    done
    return 1
}

trusted() { [ "$1" = 0 ] || [ "$1" = "$(id -u)" ]; }

# The pattern of the temporary's name in the directory $1, as messages name it: in $1 itself, or
# in its private directory there.
temp_in() {
    if private_strip "$1"; then echo "$1/INS@??????.d/INS@??????"; else echo "$1/INS@??????"; fi
}

# The pattern of the arguments that name the temporary in $1 and the source $2 for the strip
# program: as install got them, or, from the private directory, the temporary's name there and
# the source made absolute.
strip_arguments() {
    if private_strip "$1"; then echo "-o INS@?????? -- $PWD/$2"; else echo "-o $1/INS@?????? -- $2"; fi
}

@test "-s installs the program without its symbol table, stripped straight from the source" {
    has_symbols prog
    run "$INSTALL" -s prog bin
    [ "$status" -eq 0 ]
    ! has_symbols bin/prog || false
    has_symbols prog
    ./bin/prog
    [ "$(ls bin)" = prog ]
}

@test "-s logs the digest and size of the stripped file, not of the source" {
    run "$INSTALL" -s -M log -h sha256 prog bin
    [ "$status" -eq 0 ]
    expected=$(sha256sum bin/prog | cut -d' ' -f1)
    [ "$expected" != "$(sha256sum prog | cut -d' ' -f1)" ]
    [ "$(cat log)" = "./bin/prog type=file mode=0755 size=$(stat -c %s bin/prog) sha256=$expected" ]
}

@test "DONTSTRIP keeps the program whole" {
    DONTSTRIP= run "$INSTALL" -s prog bin
    [ "$status" -eq 0 ]
    has_symbols bin/prog
    cmp prog bin/prog
}

@test "a strip program that refuses -o makes install copy the source and strip the copy in place" {
    fake_strip 'if [ "$1" = -o ]; then echo partial > "$2"; exit 1; fi; printf stripped >> "$1"'
    run "$INSTALL" -s prog bin
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    # The whole source, then what the in-place strip added; nothing of the failed attempt.
    { cat prog; printf stripped; } | cmp - bin/prog
    [ "$(ls bin)" = prog ]
}

@test "a strip program that fails both ways ends with 70 and removes the temporary" {
    printf 'old\n' > bin/prog
    fake_strip 'exit 1'
    run "$INSTALL" -s prog bin
    [ "$status" -eq 70 ]
    [[ "$output" == "$INSTALL_NAME: strip command $STRIPBIN failed on "$(temp_in bin) ]]
    [ "$(ls bin)" = prog ]
    [ "$(cat bin/prog)" = old ]
}

@test "a strip program ended by a signal counts as failing" {
    fake_strip 'kill -9 $$'
    run "$INSTALL" -s prog bin
    [ "$status" -eq 70 ]
    [[ "$output" == "$INSTALL_NAME: strip command $STRIPBIN failed on bin/INS@"* ]]
    [ -z "$(ls bin)" ]
}

@test "a strip program that cannot be found ends with 71 and leaves no temporary" {
    export STRIPBIN=$PWD/no-such-strip
    run "$INSTALL" -s prog bin
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: spawn $STRIPBIN: No such file or directory" ]
    [ -z "$(ls bin)" ]
}

@test "a strip program that cannot be started for lack of processes ends with 75" {
    need_root
    chmod 777 bin
    chmod 755 "$TEST_DIR"
    # The leak checker needs a process of its own at exit, which the limit forbids.
    export ASAN_OPTIONS=detect_leaks=0
    run setpriv --reuid=65534 --regid=65534 --clear-groups \
        bash -c 'ulimit -u 1; exec "$0" -s prog bin' "$(reachable_copy "$INSTALL")"
    [ "$status" -eq 75 ]
    [[ "$output" == "$INSTALL_NAME: spawn strip: Resource temporarily unavailable" ]]
    [ -z "$(ls bin)" ]
}

@test "a strip program that takes the temporary away ends with 71 naming the target" {
    fake_strip 'if [ "$1" = -o ]; then rm -f "$2"; exit 0; fi'
    run "$INSTALL" -s prog bin
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: stripping bin/prog: No such file or directory" ]
}

@test "-C -s leaves a singly linked target whose contents equal the stripped program in place" {
    "$INSTALL" -s prog bin
    touch -d '@981173106.5' bin/prog
    before=$(stat -c '%i %.9Y' bin/prog)
    run "$INSTALL" -C -s -v prog bin
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ "$(stat -c '%i %.9Y' bin/prog)" = "$before" ]
    [ "$(ls bin)" = prog ]
}

@test "-C -s with a target of two names gives this name a new equal file carrying the old times" {
    "$INSTALL" -s prog bin
    ln bin/prog bin/other
    touch -d '@981173106.5' bin/prog
    old_inode=$(stat -c %i bin/prog)
    run "$INSTALL" -C -s prog bin
    [ "$status" -eq 0 ]
    [ "$(stat -c %i bin/prog)" != "$old_inode" ]
    [ "$(stat -c %i bin/other)" = "$old_inode" ]
    cmp bin/prog bin/other
    [ "$(stat -c %.9Y bin/prog)" = "981173106.500000000" ]
    # With -p the source's times win.
    ln -f bin/prog bin/other
    touch -d '@1000000000.25' prog
    run "$INSTALL" -p -s prog bin
    [ "$status" -eq 0 ]
    [ "$(stat -c %.9Y bin/prog)" = "1000000000.250000000" ]
}

@test "-C -s replaces a target that differs from the stripped program" {
    printf 'old\n' > bin/prog
    run "$INSTALL" -C -s prog bin
    [ "$status" -eq 0 ]
    ! has_symbols bin/prog || false
    ./bin/prog
}

@test "the file the strip program left is flushed and digested through the descriptor that accepted it, never by name" {
    command -v strace >/dev/null || skip "needs strace"
    printf '#!/bin/sh\n[ "$1" != -o ] || exit 1\nexec strip "$@"\n' > in-place-strip
    chmod +x in-place-strip
    # bin/prog before the run (absent, other contents, or as the row before left it)|STRIPBIN (-
    # for the real strip from the source)|options
    while IFS='|' read -r before stripbin options; do
        case $before in
            absent) rm -f bin/prog ;;
            other) printf 'old\n' > bin/prog ;;
        esac
        rm -f log
        environment=(-u STRIPBIN)
        [ "$stripbin" = - ] || environment=("STRIPBIN=$stripbin")
        # The leak checker cannot run under a tracer.
        # shellcheck disable=SC2086
        run env "${environment[@]}" ASAN_OPTIONS=detect_leaks=0 \
            strace -o trace -e trace=open,openat,openat2,fsync \
            "$INSTALL" $options -S -M log -h sha256 prog bin
        [ "$status" -eq 0 ] || { echo "$before $options: $output"; false; }
        ! grep -F '"bin/INS@' trace || false
        accepted='^openat\([0-9]+, "INS@[^"]*", O_RDONLY\|[^)]*O_NOFOLLOW[^)]*\) = '
        fd=$(sed -En "s/$accepted([0-9]+)\$/\\1/p" trace)
        [ -n "$fd" ] || { cat trace; false; }
        sed -En "/$accepted/,\$p" trace | grep -Eq "^fsync\\($fd\\) += 0\$"
        ! has_symbols bin/prog || false
        [ "$(cat log)" = "./bin/prog type=file mode=0755 size=$(stat -c %s bin/prog) sha256=$(sha256sum bin/prog | cut -d' ' -f1)" ]
    done <<EOF
absent|-|-s
other|-|-C -s
kept|-|-C -s
other|$PWD/in-place-strip|-s
EOF
}

@test "-s with /dev/null strips the empty temporary in place" {
    fake_strip 'printf "%s\n" "$*" >> "$CALLS"; [ "$1" != -o ]'
    CALLS=$PWD/calls run "$INSTALL" -s /dev/null bin/empty
    [ "$status" -eq 0 ]
    if private_strip bin; then
        [[ "$(cat calls)" == INS@?????? ]]
    else
        [[ "$(cat calls)" == bin/INS@?????? ]]
    fi
    [ -f bin/empty ]
    [ ! -s bin/empty ]
}

@test "STRIPPROG names the strip program when STRIPBIN is not set, found and called the same way" {
    mkdir tools
    for name in bin-strip prog-strip; do
        # A stand-in that says who it is and writes the "stripped" copy as a real one would. A
        # script started from the file found knows itself by a descriptor's name (/dev/fd/N), so
        # it says its name as written into it.
        printf '#!/bin/sh\necho "%s $*" >> "$CALLS"\n[ "$1" != -o ] || cp -- "$4" "$2"\n' "$name" \
            > "tools/$name"
        chmod +x "tools/$name"
    done
    # STRIPBIN|STRIPPROG (- for unset)|the program that must run.
    while IFS='|' read -r stripbin stripprog expected; do
        rm -f calls bin/prog
        environment=(-u STRIPBIN -u STRIPPROG "PATH=$PWD/tools:$PATH" "CALLS=$PWD/calls")
        [ "$stripbin" = - ] || environment+=("STRIPBIN=$stripbin")
        [ "$stripprog" = - ] || environment+=("STRIPPROG=$stripprog")
        run env "${environment[@]}" "$INSTALL" -s prog bin
        [ "$status" -eq 0 ]
        [[ "$(cat calls)" == "$expected "$(strip_arguments bin prog) ]] || { cat calls; false; }
        cmp prog bin/prog
    done <<EOF
-|$PWD/tools/prog-strip|prog-strip
-|prog-strip|prog-strip
$PWD/tools/bin-strip|$PWD/tools/prog-strip|bin-strip
EOF
    # Set but empty, it is used as it stands, as STRIPBIN would be.
    rm bin/prog
    run env -u STRIPBIN STRIPPROG= "$INSTALL" -s prog bin
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: spawn : No such file or directory" ]
    [ -z "$(ls bin)" ]
}

@test "the strip program gets the source's name only where no one else can change what it leads to" {
    printf '#!/bin/sh\necho "$*" >> "$CALLS"\nexec strip "$@"\n' > recording-strip
    chmod 755 recording-strip
    mkdir shared sticky
    chmod 0777 shared
    chmod 1777 sticky
    cp prog shared/prog
    cp prog sticky/prog
    ln -s prog linked
    # Held: our own directories, and a sticky one holding our file. Not held: a directory that
    # others may write, and a link, which leads wherever its text says when it is read again.
    for row in "prog held" "sticky/prog held" "shared/prog copied" "linked copied"; do
        set -- $row
        rm -f calls bin/prog
        run env CALLS="$PWD/calls" STRIPBIN="$PWD/recording-strip" "$INSTALL" -s "$1" bin/prog
        [ "$status" -eq 0 ] || { echo "$1: $output"; false; }
        ! has_symbols bin/prog || false
        ./bin/prog
        if [ "$2" = held ]; then
            [[ "$(head -n 1 calls)" == "-o "*" -- "*"$1" ]] || { echo "$1:"; cat calls; false; }
        else
            # Copied, and the copy stripped in place: the program never sees the source.
            [ "$(wc -l < calls)" -eq 1 ] && [[ "$(cat calls)" != *"$1"* ]] ||
                { echo "$1:"; cat calls; false; }
        fi
    done
}

@test "into a world-writable directory the strip program works in a private directory that then goes" {
    for mode in 1777 0777; do
        rm -rf pub
        mkdir pub
        chmod "$mode" pub
        # A wrapper that closes every descriptor it inherits, then the real strip, both ways.
        printf '#!/bin/bash\nfor fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -le 2 ] || eval "exec $fd>&-"; done\necho "$PWD $*" >> "$CALLS"\nexec strip "$@"\n' \
            > closing-strip
        chmod 755 closing-strip
        for wrapper in closing-strip in-place; do
            rm -f calls pub/prog
            if [ $wrapper = in-place ]; then
                printf '#!/bin/sh\necho "$PWD $*" >> "$CALLS"\n[ "$1" != -o ] || exit 1\nexec strip "$@"\n' > in-place
                chmod 755 in-place
            fi
            run env CALLS="$PWD/calls" STRIPBIN="$PWD/$wrapper" "$INSTALL" -s -M log prog pub
            [ "$status" -eq 0 ] || { echo "$mode $wrapper: $output"; false; }
            ! has_symbols pub/prog || false
            ./pub/prog
            [ "$(ls -A pub)" = prog ] || { ls -lA pub; false; }
            # Started in the private directory, with the temporary's name there and the source
            # made absolute.
            [[ "$(head -n 1 calls)" == "$TEST_DIR/pub/INS@"??????".d -o INS@"??????" -- $TEST_DIR/prog" ]] ||
                { cat calls; false; }
        done
        [[ "$(tail -n 1 calls)" == "$TEST_DIR/pub/INS@"??????".d INS@"?????? ]] || { cat calls; false; }
    done
    # Messages name the temporary through the private directory.
    fake_strip 'exit 1'
    run "$INSTALL" -s prog pub
    [ "$status" -eq 70 ]
    [[ "$output" == "$INSTALL_NAME: strip command $STRIPBIN failed on pub/INS@"??????".d/INS@"?????? ]]
    [ "$(ls -A pub)" = prog ]
}

@test "where only root can write the target directory and those above it the strip program gets the path as given" {
    need_root
    command -v unshare >/dev/null || skip "needs unshare"
    [ -d /mnt ] || skip "needs a /mnt to mount a private tmpfs on"
    printf '#!/bin/sh\necho "$PWD $*" >> "$CALLS"\nexec strip "$@"\n' > recording-strip
    chmod 755 recording-strip
    # A private tmpfs on /mnt, seen only in this mount namespace: / and /mnt are root's alone.
    run unshare -m --propagation private sh -c '
        mount -t tmpfs -o mode=0755,size=16m tmpfs /mnt || exit 99
        mkdir -m 755 /mnt/bin /mnt/sub
        ln -s bin /mnt/link
        cd "$1" || exit 1
        for target in /mnt/bin /mnt/sub/../bin /mnt/link/; do
            env CALLS="$1/calls" STRIPBIN="$1/recording-strip" "$2" -s prog "$target" &&
                ! nm /mnt/bin/prog 2>/dev/null | grep -q " main$" || exit 1
        done
        ls -A /mnt/bin' sh "$TEST_DIR" "$INSTALL"
    [ "$status" -ne 99 ] || skip "cannot mount a tmpfs"
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [ "$output" = prog ]
    # A ".." or a link on the way is a name the strip program would resolve afresh: the private
    # directory serves then.
    mapfile -t calls < calls
    [[ "${calls[0]}" == "$TEST_DIR -o /mnt/bin/INS@"??????" -- prog" ]] || { cat calls; false; }
    [[ "${calls[1]}" == "/mnt/bin/INS@"??????".d -o INS@"??????" -- $TEST_DIR/prog" ]] || { cat calls; false; }
    [[ "${calls[2]}" == "/mnt/bin/INS@"??????".d -o INS@"??????" -- $TEST_DIR/prog" ]] || { cat calls; false; }
}

@test "a termination while the strip program runs in the private directory ends it and leaves nothing" {
    mkdir pub
    chmod 1777 pub
    printf 'old\n' > pub/prog
    for signal in HUP INT TERM; do
        rm -f late
        # Leaves a file of its own beside the temporary, signals install, and would go on.
        printf '#!/bin/sh\n: > stray\nkill -s %s $PPID\nsleep 2\n: > "%s/late"\n' "$signal" "$TEST_DIR" \
            > signal-strip
        chmod 755 signal-strip
        run env STRIPBIN="$PWD/signal-strip" "$INSTALL" -s prog pub
        [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || { echo "$signal: $status $output"; false; }
        [ "$(ls -A pub)" = prog ] || { ls -lA pub; false; }
        [ "$(cat pub/prog)" = old ]
    done
    sleep 2.5
    [ ! -e late ]
}

@test "without /proc, in a chroot, the real strip works both in the target's directory and from a private one" {
    need_root
    [ "${SANITIZED:-0}" != 1 ] || skip "the sanitizers' run-time needs /proc"
    command -v unshare >/dev/null && command -v chroot >/dev/null || skip "needs unshare and chroot"
    mkdir jail
    # A compiled wrapper that records where it runs and what it gets, then runs the real strip.
    cat > recording-strip.c <<'EOF'
#include <stdio.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    char dir[4096];
    FILE *calls = fopen("/calls", "a");
    fputs(getcwd(dir, sizeof dir), calls);
    for (int i = 1; i < argc; ++i)
        fprintf(calls, " %s", argv[i]);
    fputc('\n', calls);
    fclose(calls);
    execv("/strip", argv);
    return 127;
}
EOF
    gcc -o recording-strip recording-strip.c
    # A script's interpreter is handed the script as /dev/fd/N, which a jail without /proc lacks:
    # such a strip program fails, as any failing strip program does.
    printf '#!/sh\nexec /strip "$@"\n' > script-strip
    # The programs and the libraries they load, at their own paths inside the jail.
    run unshare -m --propagation private sh -c '
        mount -t tmpfs -o mode=0755,size=64m tmpfs jail || exit 99
        for program in "$1" "$(command -v strip)" /bin/sh "$PWD/recording-strip"; do
            for file in "$program" $(ldd "$program" | grep -o "/[^ ]*"); do
                cp --parents -L "$file" jail/ || exit 1
            done
            cp -L "$program" "jail/${program##*/}"
        done
        cp prog jail/prog
        cp script-strip jail/ && chmod 755 jail/script-strip
        mkdir -m 755 jail/out jail/script-out
        mkdir -m 1777 jail/pub
        chroot jail /sh -c "[ ! -e /proc/self ] &&
            STRIPBIN=/recording-strip /${1##*/} -s /prog /out && STRIPBIN=/recording-strip /${1##*/} -s /prog /pub" ||
            exit 1
        chroot jail /sh -c "STRIPBIN=/script-strip /${1##*/} -s /prog /script-out 2>/script.err"
        echo "script: $? $(ls -A jail/script-out)"
        nm jail/out/prog 2>&1; nm jail/pub/prog 2>&1; ls -A jail/out jail/pub; cat jail/calls' sh "$INSTALL"
    [ "$status" -ne 99 ] || skip "cannot mount a tmpfs"
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [[ "$output" == "script: 70 
nm: jail/out/prog: no symbols
nm: jail/pub/prog: no symbols
jail/out:
prog

jail/pub:
prog
/ -o /out/INS@"??????" -- /prog
/pub/INS@"??????".d -o INS@"??????" -- /prog" ]] || { echo "$output"; false; }
}

@test "a strip program that fails on what it is given ends with 70 and its message in every layout" {
    # A shell script, which the real strip cannot handle: it gives up on the source (and removes
    # the temporary it was to write), then on the copy.
    printf '#!/bin/sh\necho script\n' > script
    mkdir -m 1777 pub
    mkdir -m 0777 shared
    cp script shared/script
    # target directory|source (script: handed over; shared/script: copied first)
    while IFS='|' read -r dir source; do
        printf 'old\n' > "$dir/script"
        run env -u STRIPBIN -u STRIPPROG "$INSTALL" -s "$source" "$dir"
        [ "$status" -eq 70 ] || { echo "$dir $source: $status $output"; false; }
        [[ "${lines[-1]}" == "$INSTALL_NAME: strip command strip failed on "$(temp_in "$dir") ]] ||
            { echo "$dir $source: $output"; false; }
        [ "$(ls -A "$dir")" = script ] || { ls -lA "$dir"; false; }
        [ "$(cat "$dir/script")" = old ]
    done <<ROWS
bin|script
bin|shared/script
pub|script
pub|shared/script
ROWS
    # Both layouts were met.
    ! private_strip bin || skip "the test directory lies where others can change it"
    private_strip pub
}

@test "a relative strip program and relative PATH entries count from install's working directory in every layout" {
    mkdir -m 1777 pub
    mkdir tools
    # A stand-in that says its name and writes the "stripped" copy as a real one would.
    for name in strip named-strip; do
        printf '#!/bin/sh\necho "%s" >> "$CALLS"\n[ "$1" != -o ] || /bin/cp -- "$4" "$2"\n' "$name" \
            > "tools/$name"
        chmod 755 "tools/$name"
    done
    cp tools/strip ./strip
    # target directory|STRIPBIN (- for unset)|PATH|the program that must run
    while IFS='|' read -r dir stripbin search expected; do
        rm -f calls "$dir/prog"
        environment=(-u STRIPBIN -u STRIPPROG "PATH=$search" "CALLS=$PWD/calls")
        [ "$stripbin" = - ] || environment+=("STRIPBIN=$stripbin")
        run env "${environment[@]}" "$INSTALL" -s prog "$dir"
        [ "$status" -eq 0 ] || { echo "$dir $stripbin $search: $output"; false; }
        [ "$(cat calls)" = "$expected" ] || { echo "$dir $stripbin $search:"; cat calls; false; }
        cmp prog "$dir/prog"
    done <<ROWS
bin|tools/named-strip|/nonexistent|named-strip
pub|tools/named-strip|/nonexistent|named-strip
bin|-|tools|strip
pub|-|tools|strip
bin|named-strip|/nonexistent:tools|named-strip
pub|named-strip|/nonexistent:tools|named-strip
pub|-|/nonexistent::tools|strip
ROWS
    [ "$(ls -A pub)" = prog ]
}

@test "a strip program that two or more other accounts can change is refused, one that one account can change is run" {
    need_root
    chmod 755 "$TEST_DIR"
    mkdir -m 0777 open
    mkdir -m 1777 sticky sticky-theirs
    mkdir -m 0755 theirs held
    chown 65534:65534 theirs sticky-theirs
    # A stand-in that records that it ran and writes the "stripped" copy as a real one would.
    stand_in() {
        printf '#!/bin/sh\necho ran >> "$CALLS"\n[ "$1" != -o ] || /bin/cp -- "$4" "$2"\n' > "$1"
        chmod "${3:-755}" "$1"
        chown "$2" "$1"
    }
    stand_in open/strip 0
    stand_in held/loose 0 777
    stand_in held/strip 0
    stand_in sticky/strip 65534
    stand_in sticky-theirs/strip 65533
    stand_in theirs/strip 65534
    # STRIPBIN (- for unset)|PATH|run or refused
    while IFS='|' read -r stripbin search expected; do
        rm -f calls bin/prog
        environment=(-u STRIPBIN -u STRIPPROG "PATH=$search" "CALLS=$PWD/calls")
        [ "$stripbin" = - ] || environment+=("STRIPBIN=$stripbin")
        run env "${environment[@]}" "$INSTALL" -s prog bin
        if [ "$expected" = run ]; then
            [ "$status" -eq 0 ] || { echo "$stripbin $search: $output"; false; }
            [ "$(cat calls)" = ran ] && cmp prog bin/prog
        else
            [ "$status" -eq 71 ] || { echo "$stripbin $search: $status $output"; false; }
            [ "$output" = "$INSTALL_NAME: spawn ${stripbin/#-/strip}: Not run: other accounts can replace it" ] ||
                { echo "$stripbin $search: $output"; false; }
            [ ! -e calls ] && [ -z "$(ls -A bin)" ]
        fi
    done <<ROWS
$PWD/open/strip|/nonexistent|refused
$PWD/held/loose|/nonexistent|refused
$PWD/sticky-theirs/strip|/nonexistent|refused
-|$PWD/open:$PWD/held|refused
$PWD/held/strip|/nonexistent|run
$PWD/sticky/strip|/nonexistent|run
$PWD/theirs/strip|/nonexistent|run
-|$PWD/theirs:$PWD/open|run
ROWS
}
