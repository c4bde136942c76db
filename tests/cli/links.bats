#!/usr/bin/env bats
# Links in place of copies (-l): every kind over every kind of existing target, the log lines of
# links, relative texts, links across file systems, and every way making a link can fail.
load helpers

# Every -l argument that makes a link, each letter group alone and combined.
KINDS="h s sa sr m ma mr a r"

local_setup() {
    printf 'the source\n' > src
    chmod 0640 src
    SRC=$PWD/src
    REAL_SRC=$(realpath src)
    mkdir t
    MOUNTS=()
    APPEND_ONLY=()
}

local_teardown() {
    local m d
    if [ -n "${BLOCKED:-}" ]; then kill -KILL "$BLOCKED" 2>/dev/null || true; fi
    for d in "${APPEND_ONLY[@]}"; do chattr -i -a "$d" 2>/dev/null || true; done
    for m in "${MOUNTS[@]}"; do umount -l "$m" 2>/dev/null || true; done
}

# Mounts a small tmpfs, a second file system, at the directory $1.
mount_tmpfs() {
    need_root
    mkdir -p "$1"
    mount -t tmpfs -o size=1m tmpfs "$1" || skip "cannot mount a tmpfs"
    MOUNTS+=("$PWD/$1")
}

# A name of n copies of a letter.
repeat() { printf "$1%.0s" $(seq 1 "$2"); }

# Makes a directory whose relative name is exactly $1 bytes long and prints that name.
deep_dir() {
    local path=""
    while [ $(($1 - ${#path})) -gt 201 ]; do path+="$(repeat d 200)/"; done
    path+=$(repeat e $(($1 - ${#path})))
    mkdir -p "$path"
    printf '%s' "$path"
}

# No "*.inst.*" temporary name is left anywhere below the test directory.
no_temporary() {
    [ -z "$(find . -name '*.inst.*' 2>/dev/null)" ]
}

inode() { stat -c %i "$1"; }

# t/src is the link that -l $1 makes from $SRC on one file system: the source's own file, or a
# symbolic link of the kind's form that resolves to the source.
is_link_of_kind() {
    case $1 in
        h | m | ma | mr)
            [ ! -L t/src ] && [ "$(inode t/src)" = "$(inode src)" ]
            return ;;
        s) [ "$(readlink t/src)" = "$SRC" ] || return 1 ;;
        sa | a) [ "$(readlink t/src)" = "$REAL_SRC" ] || return 1 ;;
        sr | r) [ "$(readlink t/src)" = "../src" ] || return 1 ;;
    esac
    [ "$(readlink -f t/src)" = "$REAL_SRC" ]
}

# ---- every kind over every kind of target ------------------------------------------------------

@test "every link kind is made over a missing target" {
    for kind in $KINDS; do
        rm -rf t/src
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 0 ] || { echo "-l $kind: $output"; false; }
        [ -z "$output" ]
        is_link_of_kind "$kind" || { echo "-l $kind"; false; }
    done
    no_temporary
}

@test "every link kind replaces an existing file in one step" {
    for kind in $KINDS; do
        rm -rf t/src
        printf 'old\n' > t/src
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 0 ] || { echo "-l $kind: $output"; false; }
        is_link_of_kind "$kind" || { echo "-l $kind"; false; }
        [ "$(cat src)" = "the source" ]
    done
    no_temporary
}

@test "a symbolic link is never put in place of the source's own file: 64, contents kept" {
    ln -s src alias
    for kind in s sa sr; do
        for pair in "src|src" "$SRC|." "alias|src" "src|$PWD/src"; do
            run "$INSTALL" -l "$kind" "${pair%|*}" "${pair#*|}"
            [ "$status" -eq 64 ] || { echo "-l $kind $pair: $status $output"; false; }
            [[ "$output" == "$INSTALL_NAME: ${pair%|*} and "*" are the same file" ]] ||
                { echo "$output"; false; }
            [ ! -L src ]
            [ "$(cat src)" = "the source" ]
        done
    done
    # Another name of the same file may become a link: the contents keep their own name.
    ln src other
    run "$INSTALL" -l s src other
    [ "$status" -eq 0 ]
    [ "$(readlink other)" = src ]
    run "$INSTALL" -l h src src
    [ "$status" -eq 0 ]
    [ "$(cat src)" = "the source" ]
    no_temporary
}

@test "a symbolic link replaces a target whose directory is too deep to resolve" {
    # The name is short, but the directory's resolved path does not fit 1023 bytes.
    cd "$(deep_dir 1100)"
    for kind in "s|$SRC" "sa|$REAL_SRC"; do
        set -- "${kind%%|*}" "${kind#*|}"
        rm -f x
        printf 'old\n' > x
        run "$INSTALL" -l "$1" "$SRC" x
        [ "$status" -eq 0 ] || { echo "-l $1: $output"; false; }
        [ "$(readlink x)" = "$2" ]
    done
    no_temporary
}

@test "every link kind replaces an existing symbolic link, not what it points to" {
    mkdir elsewhere
    printf 'keep\n' > elsewhere/file
    for kind in $KINDS; do
        for old in ../elsewhere ../elsewhere/file ../nowhere; do
            rm -rf t/src
            ln -s "$old" t/src
            run "$INSTALL" -l "$kind" "$SRC" t
            [ "$status" -eq 0 ] || { echo "-l $kind over $old: $output"; false; }
            is_link_of_kind "$kind" || { echo "-l $kind over $old"; false; }
        done
    done
    [ "$(cat elsewhere/file)" = keep ]
    [ "$(ls elsewhere)" = file ]
    no_temporary
}

@test "every link kind replaces an empty directory" {
    for kind in $KINDS; do
        rm -rf t/src
        mkdir t/src
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 0 ] || { echo "-l $kind: $output"; false; }
        is_link_of_kind "$kind" || { echo "-l $kind"; false; }
    done
    no_temporary
}

@test "a non-empty directory is not replaced by any link kind: 71 with the system's text" {
    mkdir -p t/src/inner
    for kind in $KINDS; do
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 71 ] || { echo "-l $kind: $output"; false; }
        [ "$output" = "$INSTALL_NAME: t/src: Directory not empty" ]
        [ -d t/src/inner ]
    done
    no_temporary
}

@test "a socket at the target is not replaced by any link kind: 71, not a directory" {
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' t/src
    [ -S t/src ]
    for kind in $KINDS; do
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 71 ] || { echo "-l $kind: $output"; false; }
        [ "$output" = "$INSTALL_NAME: t/src: Not a directory" ]
        [ -S t/src ]
    done
    no_temporary
}

@test "a block device at the target is refused; a character device and a fifo are replaced" {
    need_root
    mknod t/src b 7 250
    for kind in $KINDS; do
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 71 ] || { echo "-l $kind: $output"; false; }
        [ "$output" = "$INSTALL_NAME: t/src: Not a directory" ]
        [ -b t/src ]
    done
    for kind in $KINDS; do
        rm -f t/src
        if [ "$kind" = s ]; then mkfifo t/src; else mknod t/src c 1 3; fi
        run "$INSTALL" -l "$kind" "$SRC" t
        [ "$status" -eq 0 ] || { echo "-l $kind: $output"; false; }
        is_link_of_kind "$kind" || { echo "-l $kind"; false; }
    done
    no_temporary
}

@test "every link kind replaces an immutable or append-only file" {
    need_root
    for kind in $KINDS; do
        for flag in i a; do
            rm -rf t/src
            printf 'old\n' > t/src
            chattr +$flag t/src 2>/dev/null || skip "no file flags here"
            APPEND_ONLY+=("$PWD/t/src")
            run "$INSTALL" -l "$kind" "$SRC" t
            [ "$status" -eq 0 ] || { echo "-l $kind over +$flag: $output"; false; }
            is_link_of_kind "$kind" || { echo "-l $kind over +$flag"; false; }
        done
    done
    [ -z "$(lsattr src | cut -d' ' -f1 | tr -d e-)" ]
    no_temporary
}

@test "-v announces each link, made fresh or over an existing target" {
    run "$INSTALL" -v -l h "$SRC" t
    [ "$output" = "install: link $SRC -> t/src" ]
    run "$INSTALL" -v -l h "$SRC" t
    [ "$output" = "install: link $SRC -> t/src" ]
    run "$INSTALL" -v -l sr "$SRC" t/rel
    [ "$output" = "install: symlink ../src -> t/rel" ]
    run "$INSTALL" -v -l sr "$SRC" t/rel
    [ "$output" = "install: symlink ../src -> t/rel" ]
    run "$INSTALL" -v -l s src t/plain
    [ "$output" = "install: symlink src -> t/plain" ]
}

@test "a symbolic link to a missing source is made dangling and logged" {
    run "$INSTALL" -M log -l s nowhere t/x
    [ "$status" -eq 0 ]
    [ "$(readlink t/x)" = nowhere ]
    [ "$(cat log)" = "./t/x type=link mode=0755 link=nowhere" ]
}

@test "a hard link through a symbolic-link source names the file it leads to" {
    ln -s src alias
    for kind in h m; do
        rm -f t/x
        run "$INSTALL" -l "$kind" alias t/x
        [ "$status" -eq 0 ]
        [ ! -L t/x ]
        [ "$(inode t/x)" = "$(inode src)" ]
        # Over an existing target too, through the temporary name.
        run "$INSTALL" -l "$kind" alias t/x
        [ "$status" -eq 0 ]
        [ "$(inode t/x)" = "$(inode src)" ]
    done
    no_temporary
}

@test "a hard link to a device node is made and gets no log line" {
    need_root
    mknod node c 1 3
    run "$INSTALL" -M log -h sha256 -l h node t/node
    [ "$status" -eq 0 ]
    [ "$(inode t/node)" = "$(inode node)" ]
    [ ! -s log ]
}

# ---- log lines ------------------------------------------------------------------------------------

@test "a hard link's log line has the file's own mode, the source's digest and size, and no time" {
    digest=$(sha256sum src | cut -d' ' -f1)
    run "$INSTALL" -M log -h sha256 -p -l h "$SRC" t/x
    [ "$status" -eq 0 ]
    [ "$(cat log)" = "./t/x type=file mode=0640 size=11 sha256=$digest" ]
    chmod 4751 src
    run "$INSTALL" -M log -h md5 -l h "$SRC" t/y
    [ "$(tail -n 1 log)" = "./t/y type=file mode=0751 size=11 md5=$(md5sum src | cut -d' ' -f1)" ]
}

@test "-m, -o, -g and -f go into a hard link's log line but are not applied to the file" {
    before=$(stat -c '%a %u %g %Y' src)
    run "$INSTALL" -M log -m 0600 -o 4321 -g 4322 -f nodump -l h "$SRC" t/x
    [ "$status" -eq 0 ]
    [ "$(cat log)" = "./t/x type=file uname=4321 gname=4322 mode=0600 size=11 flags=nodump" ]
    [ "$(stat -c '%a %u %g %Y' t/x)" = "$before" ]
    attributes=$(lsattr t/x | cut -d' ' -f1)
    [[ "$attributes" != *d* ]]
}

@test "a symbolic link's log line has its text in C style and the mode, never a size or digest" {
    run "$INSTALL" -M log -h sha256 -l s $'a b\tc\nd\\e' t/x
    [ "$status" -eq 0 ]
    [ "$(readlink t/x)" = $'a b\tc\nd\\e' ]
    [ "$(cat log)" = './t/x type=link mode=0755 link=a\sb\tc\nd\\e' ]
    encodable_path "$REAL_SRC"
    run "$INSTALL" -M log -m 0644 -o 4321 -l sa src 't/a b'
    [ "$(tail -n 1 log)" = \
        "./t/a\\040b type=link uname=4321 mode=0644 link=$(logged_link "$REAL_SRC")" ]
}

@test "with -b, -C, -p, -s, -S, -o, -g, -m and -f nothing is done to a link beyond its log line" {
    printf 'old\n' > t/x
    touch -d '2001-02-03 04:05:06' src
    before=$(stat -c '%a %u %g %Y %s' src)
    run "$INSTALL" -b -C -p -s -S -m 0600 -o 4321 -g 4322 -f nodump -l h "$SRC" t/x
    [ "$status" -eq 0 ]
    [ "$(stat -c '%a %u %g %Y %s' t/x)" = "$before" ]
    [ "$(inode t/x)" = "$(inode src)" ]
    [ ! -e t/x.old ]
    run "$INSTALL" -b -C -p -s -S -m 0600 -o 4321 -g 4322 -f nodump -l s "$SRC" t/x
    [ "$status" -eq 0 ]
    [ "$(readlink t/x)" = "$SRC" ]
    [ "$(stat -c '%u %g' t/x)" = "$(id -u) $(id -g)" ]
    [ ! -e t/x.old ]
    [ "$(stat -c '%a %u %g %Y %s' src)" = "$before" ]
}

# ---- relative links -----------------------------------------------------------------------------

@test "relative links follow the worked examples, by their text and by resolving them" {
    R=$PWD/r
    mkdir -p r/usr/lib/compat r/usr/share r/usr/bin r/opt r/a/b r/a/bx
    touch r/usr/lib/libfoo.so.1 r/usr/share/a r/opt/x r/a/b/c
    rows=(
        "/usr/lib/libfoo.so.1 /usr/lib/compat/libfoo.so ../libfoo.so.1"
        "/usr/share/a /usr/lib/b ../share/a"
        "/opt/x /usr/bin/x ../../opt/x"
        "/a/b/c /a/x b/c"
        "/a/b/c /a/bx/y ../b/c"
    )
    for row in "${rows[@]}"; do
        set -- $row
        run "$INSTALL" -l r "$R$1" "$R$2"
        [ "$status" -eq 0 ] || { echo "$row: $output"; false; }
        [ "$(readlink "r$2")" = "$3" ] || { echo "$row: $(readlink "r$2")"; false; }
        [ "$(readlink -f "r$2")" = "$(realpath "r$1")" ]
    done
    # A target name without a '/' is resolved against the current directory.
    cd r/usr/lib
    run "$INSTALL" -l r "$R/usr/lib/libfoo.so.1" libfoo.so
    [ "$status" -eq 0 ]
    [ "$(readlink libfoo.so)" = libfoo.so.1 ]
    [ "$(readlink -f libfoo.so)" = "$(realpath libfoo.so.1)" ]
}

@test "a relative link is computed on resolved paths, through symbolic links in the way" {
    mkdir -p r/usr/lib r/usr/share
    touch r/usr/share/a
    ln -s r/usr/lib L
    ln -s "$PWD/r/usr/share" S
    run "$INSTALL" -l sr "$PWD/S/a" L/b
    [ "$status" -eq 0 ]
    [ "$(readlink r/usr/lib/b)" = ../share/a ]
    [ "$(readlink -f L/b)" = "$(realpath r/usr/share/a)" ]
}

@test "-l r with a relative source keeps the name as written" {
    run "$INSTALL" -M log -l r src t/x
    [ "$status" -eq 0 ]
    [ "$(readlink t/x)" = src ]
    [ "$(cat log)" = "./t/x type=link mode=0755 link=src" ]
}

# ---- across file systems -----------------------------------------------------------------------

@test "-l h across file systems fails with 71, over a missing or an existing target" {
    mount_tmpfs mnt
    printf 'old\n' > mnt/old
    run "$INSTALL" -l h "$SRC" mnt/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: link $SRC -> mnt/x: Invalid cross-device link" ]
    run "$INSTALL" -l h "$SRC" mnt/old
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: link $SRC -> mnt/old: Invalid cross-device link" ]
    [ "$(cat mnt/old)" = old ]
    [ "$(ls mnt)" = old ]
}

@test "-l m, ma and mr across file systems fall back to symbolic links of their form" {
    mount_tmpfs mnt
    printf 'old\n' > mnt/old
    run "$INSTALL" -M log -l m "$SRC" mnt/as-written
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ "$(readlink mnt/as-written)" = "$SRC" ]
    run "$INSTALL" -l m src mnt/relative-name
    [ "$(readlink mnt/relative-name)" = src ]
    run "$INSTALL" -M log -l ma src mnt/absolute
    [ "$status" -eq 0 ]
    [ "$(readlink mnt/absolute)" = "$REAL_SRC" ]
    run "$INSTALL" -M log -l mr "$SRC" mnt/old
    [ "$status" -eq 0 ]
    [ "$(readlink mnt/old)" = ../src ]
    [ "$(readlink -f mnt/old)" = "$REAL_SRC" ]
    no_temporary
    encodable_path "$SRC" "$REAL_SRC"
    [ "$(cat log)" = "./mnt/as-written type=link mode=0755 link=$(logged_link "$SRC")
./mnt/absolute type=link mode=0755 link=$(logged_link "$REAL_SRC")
./mnt/old type=link mode=0755 link=../src" ]
}

@test "-l m logs a hard link with its file's mode, then a fall-back link with the settings' own" {
    mount_tmpfs mnt
    printf 'other\n' > mnt/other
    chmod 0600 mnt/other
    mkdir mnt/t
    run "$INSTALL" -M log -l m mnt/other "$SRC" mnt/t
    [ "$status" -eq 0 ]
    [ "$(inode mnt/t/other)" = "$(inode mnt/other)" ]
    [ "$(readlink mnt/t/src)" = "$SRC" ]
    encodable_path "$SRC"
    [ "$(cat log)" = "./mnt/t/other type=file mode=0600 size=6
./mnt/t/src type=link mode=0755 link=$(logged_link "$SRC")" ]
}

# ---- failures -----------------------------------------------------------------------------------

@test "a refused hard link ends with 71 naming source and target; -l m does not fall back" {
    printf 'old\n' > t/old
    for kind in h m; do
        run "$INSTALL" -l $kind missing t/x
        [ "$status" -eq 71 ]
        [ "$output" = "$INSTALL_NAME: link missing -> t/x: No such file or directory" ]
        run "$INSTALL" -l $kind missing t/old
        [ "$status" -eq 71 ]
        [ "$output" = "$INSTALL_NAME: link missing -> t/old: No such file or directory" ]
    done
    [ "$(cat t/old)" = old ]
    [ "$(ls t)" = old ]
}

@test "a hard link through a dangling symbolic link fails as for a missing source" {
    ln -s nowhere dangling
    run "$INSTALL" -M log -l h dangling t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: link dangling -> t/x: No such file or directory" ]
    [ ! -e t/x ]
    [ ! -s log ]
}

@test "a temporary name that cannot be created ends with '%s: mktemp'" {
    mount_tmpfs mnt
    touch mnt/x
    mount -o remount,ro mnt
    for kind in h s; do
        run "$INSTALL" -l $kind "$SRC" mnt/x
        [ "$status" -eq 71 ]
        [[ "$output" == "$INSTALL_NAME: mnt/x.inst."??????": mktemp: Read-only file system" ]] || { echo "$output"; false; }
    done
}

@test "a temporary name that would not fit 1023 bytes is refused, not cut" {
    dir=$(deep_dir 1000)
    for length in 1011 1012; do
        target=$dir/$(repeat n $((length - 1001)))
        touch "$target"
        for kind in h s; do
            run "$INSTALL" -l $kind "$SRC" "$target"
            if [ "$length" -eq 1011 ]; then
                [ "$status" -eq 0 ] || { echo "$output"; false; }
                rm -f "$target" && touch "$target"
            else
                [ "$status" -eq 71 ]
                [ "$output" = "$INSTALL_NAME: $target.inst.XXXXXX: mktemp: File name too long" ]
                [ -f "$target" ]
                [ ! -L "$target" ]
                [ ! -s "$target" ]
            fi
        done
    done
    no_temporary
}

@test "a reserved temporary name that cannot be removed ends with 'unlink %s'" {
    need_root
    printf 'old\n' > t/x
    chattr +a t 2>/dev/null || skip "no append-only directories here"
    APPEND_ONLY+=("$PWD/t")
    run "$INSTALL" -l s "$SRC" t/x
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: unlink t/x.inst."??????": Operation not permitted" ]] || { echo "$output"; false; }
    [ "$(cat t/x)" = old ]
}

@test "a source or directory that cannot be resolved ends with '%s: realpath'" {
    run "$INSTALL" -l sa missing t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: missing: realpath: No such file or directory" ]
    run "$INSTALL" -l r /nonexistent/src t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: /nonexistent/src: realpath: No such file or directory" ]
    run "$INSTALL" -l r "$SRC" nodir/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: nodir: realpath: No such file or directory" ]
    # A resolved source of 1024 bytes or more does not fit the path buffer.
    deep=$(deep_dir 1100)
    touch "$deep/f"
    run "$INSTALL" -l a "$deep/f" t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: $deep/f: realpath: File name too long" ]
    [ "$(ls t)" = "" ]
}

@test "a relative link whose resolved path or text would not fit is refused with status 1" {
    # The link's own resolved path: the test directory, a deep directory and a name of 6 bytes,
    # 1023 bytes in all wherever the test directory is.
    room=6
    dir=$(deep_dir $((1023 - ${#PWD} - 1 - 1 - room)))
    run "$INSTALL" -l r "$SRC" "$dir/$(repeat n $room)"
    [ "$status" -eq 0 ]
    [ "$(readlink -f "$dir/$(repeat n $room)")" = "$REAL_SRC" ]
    run "$INSTALL" -l r "$SRC" "$dir/$(repeat n $((room + 1)))"
    [ "$status" -eq 1 ]
    [ "$output" = "$INSTALL_NAME: resolved pathname too long" ]
    [ ! -e "$dir/$(repeat n $((room + 1)))" ]
    # A text of more than 1023 bytes: 300 levels of "../" before a long source name.
    deep=$(printf 'd/%.0s' $(seq 1 300))
    mkdir -p "$deep"
    long=$(repeat s 200)
    touch "$long"
    run "$INSTALL" -l r "$PWD/$long" "${deep}x"
    [ "$status" -eq 1 ]
    [ "$output" = "$INSTALL_NAME: resolved pathname too long" ]
    [ ! -e "${deep}x" ]
    [ ! -L "${deep}x" ]
    no_temporary
}

@test "a symbolic link that cannot be created ends with 'symlink %s -> %s'" {
    run "$INSTALL" -l s src nodir/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: symlink src -> nodir/x: No such file or directory" ]
    # Link texts are limited to 4095 bytes.
    text=$(repeat a 5000)
    run "$INSTALL" -l s "$text" t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: symlink $text -> t/x: File name too long" ]
    printf 'old\n' > t/old
    run "$INSTALL" -l s "$text" t/old
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: symlink $text -> t/old.inst."??????": File name too long" ]]
    [ "$(cat t/old)" = old ]
    no_temporary
}

@test "a rename over a busy target ends with 71 and removes the temporary" {
    need_root
    touch t/x covered
    mount --bind covered t/x || skip "cannot bind-mount a file"
    MOUNTS+=("$PWD/t/x")
    run "$INSTALL" -l s "$SRC" t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: t/x: rename: Device or resource busy" ]
    run "$INSTALL" -l h "$SRC" t/x
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: link $SRC -> t/x: Device or resource busy" ]
    no_temporary
}

@test "a termination while a replacement's temporary exists removes it and ends by the signal" {
    # Standard output is a pipe kept full, so the announcement of a replacement blocks once the
    # output buffer fills: the new link then exists under its temporary name, not yet renamed.
    long=$(repeat l 200)
    sources=()
    for i in $(seq 40); do
        touch "$long.$i"
        printf 'old\n' >"t/$long.$i"
        sources+=("$long.$i")
    done
    mkfifo out
    # Read and write, so that opening the pipe waits for no one; bats keeps 3 for itself.
    exec 7<>out
    python3 -c '
import fcntl, os
fcntl.fcntl(7, fcntl.F_SETFL, fcntl.fcntl(7, fcntl.F_GETFL) | os.O_NONBLOCK)
try:
    while True:
        os.write(7, b"x")
except BlockingIOError:
    pass
'
    "$INSTALL" -v -l s "${sources[@]}" t >out 7>&- &
    pid=$!
    BLOCKED=$pid
    blocked=
    for _ in $(seq 200); do
        if [ "$(find t -name '*.inst.*' | wc -l)" -eq 1 ] && [ "$(awk '{print $3}' "/proc/$pid/stat")" = S ]; then
            blocked=yes
            break
        fi
        sleep 0.05
    done
    [ -n "$blocked" ]
    waiting=$(find t -name '*.inst.*')
    [ -L "$waiting" ]
    kill -TERM "$pid"
    # A signal left blocked would keep it waiting on the pipe for ever.
    for _ in $(seq 200); do
        [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = S ] || break
        sleep 0.05
    done
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != S ]
    status=0
    wait "$pid" || status=$?
    BLOCKED=
    exec 7>&-
    [ "$status" -eq $((128 + 15)) ]
    no_temporary
    # The operand whose link was waiting keeps its old file; none after it was touched.
    target=${waiting%.inst.*}
    [ "$(cat "$target")" = old ]
    [ "$(cat "t/$long.40")" = old ]
}
