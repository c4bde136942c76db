#!/usr/bin/env bats
load helpers

local_teardown() {
    if [ -n "${HOLDER:-}" ]; then kill "$HOLDER" 2>/dev/null || true; fi
    if [ -n "${MOUNTED:-}" ]; then umount "$TEST_DIR/$MOUNTED"; fi
}

@test "directories are logged below the destination root with the names as given" {
    need_root
    encodable_path "$PWD"
    "$INSTALL" -d -M log -D "$PWD/stage" -o root -g root -m 0750 -T 'pkg=base x' \
        "$PWD/stage/usr/share" "$PWD/stage" "$PWD/stagex/y" "$PWD/stage/a b#c"
    cat >expected <<'END'
./usr/share type=dir uname=root gname=root mode=0750 tags=pkg=base\040x
. type=dir uname=root gname=root mode=0750 tags=pkg=base\040x
END
    printf '%s\n' "./$(logged_name "${PWD#/}")/stagex/y type=dir uname=root gname=root mode=0750 tags=pkg=base\\040x" \
        './a\040b\043c type=dir uname=root gname=root mode=0750 tags=pkg=base\040x' >>expected
    diff -u expected log
}

@test "a destination root with a trailing slash matches no path" {
    encodable_path "$PWD"
    "$INSTALL" -d -M log -D "$PWD/stage/" "$PWD/stage/usr"
    [ "$(cat log)" = "./$(logged_name "${PWD#/}")/stage/usr type=dir mode=0755" ]
}

@test "the log is appended to and keeps what it held" {
    echo "./earlier type=dir mode=0755" >log
    "$INSTALL" -d -M log -m 0 -f nodump,uchg -h sha256 sub/dir other
    printf '%s\n' "./earlier type=dir mode=0755" "./sub/dir type=dir mode=0 flags=nodump,uchg" \
        "./other type=dir mode=0 flags=nodump,uchg" >expected
    diff -u expected log
}

# fields LOG: prints each line of LOG as a reader takes it apart, one field per line: split at
# blanks, key and value at the first '=', every backslash and three octal digits decoded to their
# byte, which is printed as the escape \xHH when it is not printable; a backslash in any other
# form, which the encoding never writes, is printed as BAD.
fields() {
    python3 -c '
import re, sys
def decode(text):
    if re.search(r"\\(?![0-7]{3})", text):
        return "BAD"
    raw = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), text.encode("latin-1"))
    return "".join(chr(b) if 0x21 <= b <= 0x7e else "\\x%02x" % b for b in raw)
for line in open(sys.argv[1], encoding="latin-1").read().split("\n")[:-1]:
    words = line.split(" ")
    print("path " + decode(words[0]))
    for word in words[1:]:
        key, _, value = word.partition("=")
        print(key + " " + decode(value))
    print("--")
' "$1"
}

@test "no value of -o, -g, -f or -T adds, changes or splits a field: each reads back as given" {
    hostile=('x mode=04755' $'x\tmode=04755' 'a\040b' '#comment' 'k=v=w' '' ' ' 'end ' \
        $'\xff\x01' 'size=1 time=2.000000000' '\' 'type=file')
    for value in "${hostile[@]}"; do
        rm -f log
        "$INSTALL" -U -d -M log -m 0700 -o "$value" -g "$value" -f "$value" -T "$value" dir
        shown=$(printf '%s' "$value" | python3 -c '
import sys
print("".join(chr(b) if 0x21 <= b <= 0x7e else "\\x%02x" % b for b in sys.stdin.buffer.read()))')
        printf '%s\n' "path ./dir" "type dir" "uname $shown" "gname $shown" "mode 0700" \
            "flags $shown" "tags $shown" -- >expected
        fields log >got
        diff -u expected got || { echo "value: $value"; false; }
    done
    # Without -U only the tags are taken as they stand, and so they are logged.
    rm -f log
    echo data >src
    "$INSTALL" -M log -h md5 -T 'x mode=04755 size=0' src dst
    [ "$(fields log | grep -c '^mode ')" -eq 1 ]
    [ "$(fields log | grep -c '^size ')" -eq 1 ]
    [ "$(fields log | sed -n 's/^tags //p')" = 'x\x20mode=04755\x20size=0' ]
}

@test "each line is one write under the lock, and nothing else happens while it is held" {
    ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=fcntl,write,fstat,newfstatat,statx,lseek,brk,mmap \
        -o trace "$INSTALL" -d -M log -T 't a' a b c
    [ "$(wc -l <log)" -eq 3 ]
    # Keep the calls from each lock taken to its release.
    awk '/F_SETLKW?, \{l_type=F_WRLCK.*= 0$/ { held = 1 } held { print } /F_SETLKW?, \{l_type=F_UNLCK/ { held = 0 }' \
        trace >held
    [ "$(grep -c F_WRLCK held)" -eq 3 ]
    [ "$(grep -c F_UNLCK held)" -eq 3 ]
    [ "$(grep -c 'write(' held)" -eq 3 ]
    [ "$(wc -l <held)" -eq 9 ]
}

@test "many runs appending to one log at once leave whole, unmixed lines" {
    runs=8 per_run=60
    for r in $(seq $runs); do
        names=()
        for i in $(seq $per_run); do names+=("run$r/$(printf 'x%.0s' $(seq 200))-$i"); done
        "$INSTALL" -d -M log -T "run=$r" "${names[@]}" 2>"err.$r" &
    done
    status=0
    for job in $(jobs -p); do wait "$job" || status=1; done
    cat err.*
    [ "$status" -eq 0 ]
    [ "$(wc -l <log)" -eq $((runs * per_run)) ]
    bad=$(grep -cvE '^\./run([0-9]+)/x{200}-[0-9]+ type=dir mode=0755 tags=run=[0-9]+$' log || true)
    [ "$bad" -eq 0 ]
    # Each line's tag names the run its path belongs to.
    [ "$(sed -E 's|^\./run([0-9]+)/.* tags=run=([0-9]+)$|\1 \2|' log | awk '$1 != $2' | wc -l)" -eq 0 ]
}

@test "a line waits for another process's lock on the log" {
    : >log
    python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)
' log locked &
    HOLDER=$!
    for _ in $(seq 100); do [ -e locked ] && break; sleep 0.05; done
    [ -e locked ]
    "$INSTALL" -d -M log dir &
    writer=$!
    # The writer is queued behind the holder's lock (a blocked request shows as "->" in /proc/locks).
    for _ in $(seq 100); do grep -q -- "-> POSIX  ADVISORY  WRITE $writer " /proc/locks && break; sleep 0.05; done
    grep -q -- "-> POSIX  ADVISORY  WRITE $writer " /proc/locks
    [ -d dir ]
    [ ! -s log ]
    kill "$HOLDER"
    wait "$writer"
    [ "$(cat log)" = "./dir type=dir mode=0755" ]
}

@test "a log that cannot be written ends the run with status 71 after the operand at hand" {
    # A log already at the file-size limit: every append fails (EFBIG, its signal ignored).
    head -c 1024 /dev/zero >log
    run sh -c 'trap "" XFSZ; ulimit -f 1; exec "$1" -d -M log first second' sh "$INSTALL"
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: write log: File too large" ]
    [ -d first ]
    [ ! -e second ]
    [ "$(wc -c <log)" -eq 1024 ]
}

@test "a log that is no regular file is refused with a warning and the run goes on" {
    mkdir dir
    run "$INSTALL" -d -M dir first
    [ "$status" -eq 0 ]
    [ "$output" = "$INSTALL_NAME: open dir: Is a directory" ]
    [ -d first ]
    need_root
    # A device node with the numbers of the full device, made in a private mount namespace on a
    # private tmpfs.
    mkdir area
    run unshare -m --propagation private sh -c '
        mount -t tmpfs tmpfs area && mknod area/full c 1 7 && exec "$1" -d -M area/full second' \
        sh "$INSTALL"
    [ "$status" -eq 0 ]
    [ "$output" = "$INSTALL_NAME: open area/full: Wrong medium type" ]
    [ -d second ]
}

@test "on a full file system the part of a line that fit is taken back" {
    need_root
    mkdir small
    mount -t tmpfs -o size=64k tmpfs small && MOUNTED=small || skip "cannot mount tmpfs here"
    # One whole line that leaves six bytes free in the log's last page, then no free page at all.
    printf '%s\n' "./$(printf 'p%.0s' $(seq 4078)) type=dir" >small/log
    [ "$(wc -c <small/log)" -eq 4090 ]
    dd if=/dev/zero of=small/filler bs=4096 2>/dev/null || true
    cp small/log before
    run "$INSTALL" -d -M small/log made not-made
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: write small/log: No space left on device" ]
    [ -d made ]
    [ ! -e not-made ]
    cmp before small/log
}

@test "-M refuses another account's log where others may write the directory, and the run goes on" {
    need_root
    # nobody reaches its directories below the test's.
    chmod a+x "$TEST_DIR"
    mkdir -m 1777 tmp
    mkdir -m 0777 open
    mkdir -m 0755 logs
    local dir
    for dir in tmp open; do
        setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'umask 0; echo theirs >"$1"' sh "$dir/log"
    done
    # A service account's log in root's directory, as a log rotation makes it.
    echo theirs >logs/log
    chown nobody:nogroup logs/log
    chmod 0640 logs/log
    # The planted logs, as a sticky directory such as /tmp holds them and an open one: refused
    # whatever the kernel's protected-files setting is.
    for dir in tmp open; do
        run "$INSTALL" -d -M "$dir/log" "made-$dir"
        [ "$status" -eq 0 ]
        [ "$output" = "$INSTALL_NAME: open $dir/log: Not used: another account's file in a directory others can write" ]
        [ -d "made-$dir" ]
        [ "$(cat "$dir/log")" = theirs ]
    done
    run "$INSTALL" -d -M logs/log made-logs
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ "$(cat logs/log)" = "theirs
./made-logs type=dir mode=0755" ]
    # The run's own new log in the open directory is root's.
    "$INSTALL" -d -M open/new made-new
    [ "$(stat -c %U open/new)" = root ]
}
