#!/usr/bin/env bats
load helpers

local_setup() {
    echo one >f1
    echo two >f2
}

@test "two operands install the first as the second, or inside it when it is a directory" {
    "$INSTALL" f1 new
    cmp f1 new
    mkdir d
    "$INSTALL" f1 d
    cmp f1 d/f1
    echo old >existing
    "$INSTALL" f2 existing
    cmp f2 existing
}

@test "several sources go inside the directory in operand order" {
    mkdir d
    "$INSTALL" -v f1 f2 d >out
    cmp f1 d/f1
    cmp f2 d/f2
    [ "$(sed -n 's/^install: \(f[12]\) -> .*/\1/p' out | tr '\n' ' ')" = "f1 f2 " ]
}

@test "with -l s a symbolic link to a directory is replaced for one source and entered by none" {
    mkdir real
    ln -s real d
    "$INSTALL" -l s "$PWD/f1" d
    [ -L d ]
    [ "$(readlink d)" = "$PWD/f1" ]
    [ -z "$(ls real)" ]
    mkdir plain
    "$INSTALL" -l s "$PWD/f1" plain
    [ "$(readlink plain/f1)" = "$PWD/f1" ]
    # Without -l s, a link to a directory is entered as the directory.
    ln -s real d2
    "$INSTALL" f1 d2
    cmp f1 real/f1
}

@test "with link letters the same-file and file-type checks are left to the link" {
    ln f1 same
    "$INSTALL" -l h f1 same
    [ "$(stat -c %i f1)" = "$(stat -c %i same)" ]
    cmp f1 same
}

@test "a log line that cannot be written stops the run after the file at hand, with status 71" {
    mkdir d
    # A log already at the file-size limit: every append fails (EFBIG, its signal ignored). The
    # limit is set for the log alone: the files are smaller than the log already is.
    head -c 2048 /dev/zero >log
    [ "$(wc -c <f1)" -lt 2048 ] && [ "$(wc -c <f2)" -lt 2048 ]
    run sh -c 'trap "" XFSZ; ulimit -f 2; exec "$1" -M log f1 f2 d' sh "$INSTALL"
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: write log: File too large" ]
    cmp f1 d/f1
    [ ! -e d/f2 ]
}

@test "a file's log line encodes its path and records the options as given, encoded alike" {
    mkdir -p stage/opt stage/usr
    cp f1 $'stage/opt/caf\xc3\xa9 #1'
    "$INSTALL" -M log -D "$PWD/stage" -U -o nosuchuser -g wheel -m 0644 -f uchg -T 'a=b c' \
        $'stage/opt/caf\xc3\xa9 #1' "$PWD/stage/usr"
    [ "$(cat log)" = './usr/caf\303\251\040\0431 type=file uname=nosuchuser gname=wheel mode=0644 size=4 flags=uchg tags=a=b\040c' ]
}
