#!/usr/bin/env bats
load helpers

USAGE="$BATS_TEST_DIRNAME/fixtures/install_usage.txt"

# refuses STATUS MESSAGE USAGE ARGS...: install ARGS exits with STATUS, writes nothing on standard
# output and exactly "install: MESSAGE" on standard error, followed by the usage text when USAGE is
# "usage" (MESSAGE may be empty for the usage text alone).
refuses() {
    local want_status=$1 message=$2 usage=$3
    shift 3
    local status=0
    "$INSTALL" "$@" >out 2>err || status=$?
    : >expected
    if [ -n "$message" ]; then printf '%s: %s\n' "$INSTALL_NAME" "$message" >expected; fi
    if [ "$usage" = usage ]; then cat "$USAGE" >>expected; fi
    if [ "$status" -ne "$want_status" ] || ! cmp -s err expected || [ -s out ]; then
        echo "install $* exited $status (wanted $want_status); standard error:"
        cat err
        echo "-- wanted:"
        cat expected
        return 1
    fi
}

@test "the usage text is 573 bytes written in one piece, with status 64" {
    [ "$(wc -c <"$USAGE")" -eq 573 ]
    refuses 64 "" usage
    refuses 64 "" usage file
    refuses 64 "" usage -d -v
    # The leak checker of a sanitized build cannot run under a tracer, and would write its own text.
    ASAN_OPTIONS=detect_leaks=0 strace -e trace=write -o trace "$INSTALL" 2>/dev/null || true
    [ "$(grep -c '^write(2,' trace)" -eq 1 ]
    grep -q '^write(2, .*, 573) *= 573$' trace
}

@test "command-line errors end with their message and status" {
    touch file1 file2
    refuses 64 "invalid option -- 'x'" usage -x file1 file2
    refuses 64 "target directory \`-m' does not exist" usage file1 file2 -m
    refuses 64 "option requires an argument -- 'm'" usage -m
    refuses 64 "-d and -s may not be specified together" usage -d -s dir
    DONTSTRIP=1 refuses 64 "-d and -s may not be specified together" usage -d -s dir
    refuses 64 "unknown digest \`SHA256'" usage -h SHA256 -d dir
    refuses 64 "unknown digest \`sha'" usage -M log -h sha -d dir
    refuses 1 "x: invalid link type" - -l sx file1 file2
    refuses 1 "S: invalid link type" - -l a -l S file1 file2
    refuses 64 "invalid file mode: 0648" - -m 0648 -d dir
    refuses 64 "invalid file mode: u+q" - -m u+q -d dir
    refuses 64 "invalid file mode: " - -m '' -d dir
    refuses 64 "bogus: invalid flag" - -f nodump,bogus,uchg -d dir
    refuses 64 "target directory \`missing' does not exist" usage file1 file2 missing
    refuses 64 "target \`file2' is not a directory" usage file1 file1 file2
    refuses 64 "file1 and file1 are the same file" - file1 file1
    ln file1 hardlink
    refuses 64 "file1 and hardlink are the same file" - file1 hardlink
    refuses 71 "nosuch: No such file or directory" - nosuch file1
    # A device of the test's own, on a tmpfs that no other process sees; without one, a FIFO.
    if private_mounts; then
        mkdir dev
        mount -t tmpfs -o size=16k tmpfs dev
        mknod dev/null c 1 3
        refuses 73 "dev/null: Wrong medium type" - file1 dev/null
        [ -c dev/null ]
        umount dev
    else
        mkfifo fifo
        refuses 73 "fifo: Wrong medium type" - file1 fifo
        [ -p fifo ]
    fi
    mkdir realdir
    ln -s realdir linkdir
    refuses 73 "linkdir: Not a directory" - -l s file1 file2 linkdir
    refuses 73 "linkdir: Not a directory" - -l rs -l s file1 file2 linkdir
    [ ! -e dir ]
    [ ! -e realdir/file1 ]
}

@test "owner and group names that resolve to no account end with status 1" {
    for id in 12ab 4294967296 4294967295 18446744073709551615 -1 -4294967295 '' ' '; do
        refuses 1 "unknown user $id" - -o "$id" -d dir
        refuses 1 "unknown group $id" - -g "$id" -d dir
    done
    refuses 1 "unknown user no-such-user-here" - -o no-such-user-here -d dir
    refuses 1 "unknown group no-such-group-here" - -g no-such-group-here -d dir
    [ ! -e dir ]
}

@test "a logged value holding a newline is refused, naming its option, before anything is made" {
    forged=$'x\n./etc/shadow type=file mode=04777'
    for option in o g T f; do
        for unprivileged in "" -U; do
            # shellcheck disable=SC2086
            refuses 64 "-$option: a value with a newline would break the metadata log" - \
                $unprivileged -M log -"$option" "$forged" -d dir
        done
    done
    touch file1
    refuses 64 "-T: a value with a newline would break the metadata log" - -M log -T $'\n' file1 file2
    [ ! -e log ]
    [ ! -e dir ]
    [ ! -e file2 ]
    # Without a log the value goes nowhere that a newline could harm.
    "$INSTALL" -U -d -T "$forged" dir
    [ -d dir ]
}

@test "an empty backup suffix is refused before anything is changed" {
    echo old >target
    echo new >src
    refuses 64 "-B: the backup suffix is empty" - -B '' src target
    refuses 64 "-B: the backup suffix is empty" - -b -C -B '' -M log src target
    refuses 64 "-B: the backup suffix is empty" - -B '' -d dir
    [ "$(cat target)" = old ]
    [ ! -e log ]
    [ ! -e dir ]
    for name in *; do
        case $name in src | target | out | err | expected) ;; *) false ;; esac
    done
    # The last -B counts.
    "$INSTALL" -B '' -B .bak src target
    [ "$(cat target)" = new ]
    [ "$(cat target.bak)" = old ]
}

@test "under -U owner, group and flags are neither looked up nor parsed" {
    "$INSTALL" -U -d -o 12ab -g 4294967296 -f bogus -M log dir
    [ -d dir ]
    [ "$(cat log)" = "./dir type=dir uname=12ab gname=4294967296 mode=0755 flags=bogus" ]
}

@test "options end at the first operand and at --" {
    "$INSTALL" -d one -v -m 700 >out
    [ -d one ]
    [ -d ./-v ]
    [ -d ./-m ]
    [ -d 700 ]
    [ ! -s out ]
    [ "$(stat -c %a one)" = 755 ]
    "$INSTALL" -d -- -x
    [ -d ./-x ]
}

@test "-m takes octal and symbolic modes applied to an empty mode, the last -m winning" {
    umask 022
    # Each line: the -m values in order, then the mode wanted.
    while read -r -a row; do
        local want=${row[-1]} args=() mode
        for mode in "${row[@]:0:${#row[@]}-1}"; do args+=(-m "$mode"); done
        rm -rf d
        "$INSTALL" -d "${args[@]}" d
        [ "$(stat -c %a d)" = "$want" ] || { echo "${args[*]} gave $(stat -c %a d), wanted $want"; false; }
    done <<'END'
644 644
0700 700
u+x 100
+X 111
a+rX 555
a=rwx,go-w 755
u=rwx,g=u-w,o= 750
=rw 644
u+s,u+rwx 4700
+t,a+rwx 1777
644 u+x 100
u+x 644 644
u+x a=rx 555
0700 0 0
END
    rm -rf d
    "$INSTALL" -d d
    [ "$(stat -c %a d)" = 755 ]
}

@test "the umask limits symbolic clauses without who letters" {
    umask 077
    "$INSTALL" -d -m +rwx d
    [ "$(stat -c %a d)" = 700 ]
    "$INSTALL" -d -m a+rwx e
    [ "$(stat -c %a e)" = 777 ]
}

@test "DONTSTRIP warns even without -s and work goes on" {
    DONTSTRIP= "$INSTALL" -d dir 2>err
    [ -d dir ]
    [ "$(cat err)" = "$INSTALL_NAME: DONTSTRIP set - will not strip installed binaries" ]
}

@test "-h without -M is accepted and an empty -l changes nothing" {
    "$INSTALL" -h sha256 -l '' -c -d dir
    [ -d dir ]
}

@test "an unopenable metadata log is warned about and the installation goes on" {
    "$INSTALL" -d -M missing/log dir 2>err
    [ -d dir ]
    [ "$(cat err)" = "$INSTALL_NAME: open missing/log: No such file or directory" ]
}

@test "an account directory that cannot be used ends with status 71 at once" {
    run "$INSTALL" -N nodir -x
    [ "$status" -eq 71 ]
    [ "${lines[${#lines[@]} - 1]}" = "$INSTALL_NAME: Unable to use user and group databases in \`nodir': No such file or directory" ]
}
