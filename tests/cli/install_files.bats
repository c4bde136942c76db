#!/usr/bin/env bats
# Installing files: where the file goes, compare-first, backups, times, attributes and the log.
load helpers

inode() { stat -c %i "$1"; }
# The modification and change times of a file to the nanosecond (reading may move the access time).
all_times() { stat -c '%.9Y %.9Z' "$1"; }

# A name of n copies of a letter.
repeat() { printf "$1%.0s" $(seq 1 "$2"); }

local_setup() {
    printf 'contents of the program\n' > prog
}

@test "a source is installed inside a directory operand under its last name, with or without a slash" {
    mkdir -p a/b bin
    cp prog a/b/prog
    for operand in bin bin/; do
        rm -f bin/prog
        run "$INSTALL" -v a/b/prog "$operand"
        [ "$status" -eq 0 ]
        [ "$output" = "install: a/b/prog -> bin/prog" ]
        cmp a/b/prog bin/prog
    done
    run "$INSTALL" prog bin/
    [ "$status" -eq 0 ]
    cmp prog bin/prog
    [ "$(ls bin)" = "prog" ]
}

@test "an installed file is a complete copy with mode 0755 or the -m mode" {
    head -c 5000000 /dev/urandom > big
    run "$INSTALL" big copy
    [ "$status" -eq 0 ]
    cmp big copy
    [ "$(stat -c %a copy)" = 755 ]
    run "$INSTALL" -m 0640 big copy2
    [ "$(stat -c %a copy2)" = 640 ]
    [ "$(ls)" = "$(printf 'big\ncopy\ncopy2\nprog')" ]
}

@test "/dev/null as the source of a two-operand install gives an empty file and replaces a non-empty one" {
    run "$INSTALL" /dev/null empty
    [ "$status" -eq 0 ]
    [ -f empty ]
    [ ! -s empty ]
    cp prog full
    run "$INSTALL" -C /dev/null full
    [ "$status" -eq 0 ]
    [ ! -s full ]
}

@test "/dev/null into a directory is an ordinary source and fails with 71" {
    mkdir bin
    run "$INSTALL" /dev/null bin
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: /dev/null: "* ]]
    [ -z "$(ls bin)" ]
}

@test "-C with /dev/null leaves an empty regular target in place" {
    : > empty
    before=$(inode empty)
    run "$INSTALL" -C -m 755 /dev/null empty
    [ "$status" -eq 0 ]
    [ "$(inode empty)" = "$before" ]
}

@test "an empty target name fails with 64 before anything is created" {
    run "$INSTALL" prog ''
    [ "$status" -eq 64 ]
    [ "$output" = "$INSTALL_NAME: destination cannot be an empty string" ]
    [ "$(ls)" = prog ]
}

@test "a missing source fails with 71 and its name" {
    run "$INSTALL" missing target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: missing: No such file or directory" ]
    [ ! -e target ]
}

@test "an existing target of another type fails with 73 and is left alone" {
    mkfifo pipe
    mkdir -p dir/prog
    run "$INSTALL" prog pipe
    [ "$status" -eq 73 ]
    [[ "$output" == "$INSTALL_NAME: pipe: "* ]]
    [ -p pipe ]
    # Inside a directory operand the composed name is checked the same way.
    run "$INSTALL" prog dir
    [ "$status" -eq 73 ]
    [[ "$output" == "$INSTALL_NAME: dir/prog: "* ]]
    [ -d dir/prog ]
    [ "$(ls dir)" = prog ]
}

@test "an existing symbolic link at the target is replaced by the file, its destination untouched" {
    printf 'old\n' > elsewhere
    ln -s elsewhere link
    run "$INSTALL" prog link
    [ "$status" -eq 0 ]
    [ -f link ]
    [ ! -L link ]
    cmp prog link
    [ "$(cat elsewhere)" = old ]
}

@test "the temporary lives in the target's directory and no trace of it stays" {
    mkdir d
    run "$INSTALL" prog d/name
    [ "$status" -eq 0 ]
    [ "$(ls -a d)" = "$(printf '.\n..\nname')" ]
}

@test "-C with an identical target keeps its inode and times, writes nothing and prints nothing" {
    mkdir d
    cp prog d/prog
    chmod 755 d/prog
    touch -d '2001-02-03 04:05:06.123456789' d/prog
    inode_before=$(inode d/prog)
    times_before=$(all_times d/prog)
    dir_before=$(all_times d)
    run "$INSTALL" -C -v prog d/prog
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ "$(inode d/prog)" = "$inode_before" ]
    [ "$(all_times d/prog)" = "$times_before" ]
    # No temporary was created and removed in the directory either.
    [ "$(all_times d)" = "$dir_before" ]
}

@test "-C with an identical target still corrects its mode, in place" {
    cp prog target
    chmod 600 target
    before=$(inode target)
    run "$INSTALL" -C -m 644 prog target
    [ "$status" -eq 0 ]
    [ "$(inode target)" = "$before" ]
    [ "$(stat -c %a target)" = 644 ]
}

@test "-C with a different target replaces it" {
    printf 'other contents\n' > target
    before=$(inode target)
    run "$INSTALL" -C -v prog target
    [ "$status" -eq 0 ]
    [ "$output" = "install: prog -> target" ]
    [ "$(inode target)" != "$before" ]
    cmp prog target
}

@test "-C compares files of exactly 16 MiB and replaces identical files one byte longer" {
    for size in 16777216 16777217; do
        head -c "$size" /dev/zero > "src$size"
        cp "src$size" "dst$size"
    done
    before=$(inode dst16777216)
    run "$INSTALL" -C src16777216 dst16777216
    [ "$status" -eq 0 ]
    [ "$(inode dst16777216)" = "$before" ]
    before=$(inode dst16777217)
    run "$INSTALL" -C src16777217 dst16777217
    [ "$status" -eq 0 ]
    [ "$(inode dst16777217)" != "$before" ]
    cmp src16777217 dst16777217
}

@test "-b keeps the old target as a hard link under .old, announced before the installation" {
    printf 'old contents\n' > target
    touch -d '2001-02-03 04:05:06.5' target
    old_inode=$(inode target)
    old_times=$(stat -c '%.9X %.9Y' target)
    run "$INSTALL" -b -v prog target
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf 'install: target -> target.old\ninstall: prog -> target')" ]
    [ "$(inode target.old)" = "$old_inode" ]
    [ "$(stat -c '%.9X %.9Y' target.old)" = "$old_times" ]
    [ "$(cat target.old)" = "old contents" ]
    [ "$(inode target)" != "$old_inode" ]
    cmp prog target
}

@test "-B replaces an earlier backup of the same name" {
    printf 'first\n' > target
    printf 'stale backup\n' > target.bak
    run "$INSTALL" -B .bak prog target
    [ "$status" -eq 0 ]
    [ "$(cat target.bak)" = first ]
    cmp prog target
}

@test "no backup is made for a new target or one left in place by -C" {
    run "$INSTALL" -b prog target
    [ "$status" -eq 0 ]
    [ ! -e target.old ]
    run "$INSTALL" -b -C prog target
    [ "$status" -eq 0 ]
    [ ! -e target.old ]
}

@test "a backup name of 1024 bytes or more fails with 71 and leaves the old target and no temporary" {
    dir=$(repeat x 250)/$(repeat y 250)/$(repeat z 250)/$(repeat w 250)
    mkdir -p "$dir"
    printf 'old\n' > "$dir/t"
    # 1005 bytes of target name and 19 of suffix make 1024.
    run "$INSTALL" -B "$(repeat s 19)" prog "$dir/t"
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: $dir/t: backup filename too long" ]
    [ "$(ls "$dir")" = t ]
    [ "$(cat "$dir/t")" = old ]
    run "$INSTALL" -B "$(repeat s 18)" prog "$dir/t"
    [ "$status" -eq 0 ]
    [ "$(cat "$dir/t$(repeat s 18)")" = old ]
}

@test "a failing removal of the old backup fails with 71 and leaves no temporary" {
    printf 'old\n' > target
    mkdir -p target.old/full
    run "$INSTALL" -b prog target
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: unlink: target.old: "* ]]
    [ "$(cat target)" = old ]
    [ "$(ls)" = "$(printf 'prog\ntarget\ntarget.old')" ]
}

@test "a failing backup link fails with 71 and leaves the old target and no temporary" {
    printf 'old\n' > target
    run "$INSTALL" -B .missing/x prog target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: link: target to target.missing/x: No such file or directory" ]
    [ "$(cat target)" = old ]
    [ "$(ls)" = "$(printf 'prog\ntarget')" ]
}

@test "-p gives a replaced target the source's times to the nanosecond and keeps an unchanged one's" {
    touch -a -d '@981173106.123456789' prog
    touch -m -d '@1015218367.987654321' prog
    printf 'older\n' > target
    # The source's times as they were before it was read.
    [ "$(stat -c '%.9X %.9Y' prog)" = "981173106.123456789 1015218367.987654321" ]
    run "$INSTALL" -p prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c '%.9X %.9Y' target)" = "981173106.123456789 1015218367.987654321" ]
    touch -d '@1262304000.5' target
    run "$INSTALL" -p prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c '%.9Y' target)" = "1262304000.500000000" ]
}

@test "-p with /dev/null sets no times" {
    run "$INSTALL" -p /dev/null target
    [ "$status" -eq 0 ]
    [ "$(stat -c %Y target)" -ge "$(( $(date +%s) - 60 ))" ]
}

@test "owner, group and mode are applied, and a reinstall with the same ones changes nothing" {
    need_root
    run "$INSTALL" -o 1234 -g 2345 -m 0640 prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c '%u %g %a' target)" = "1234 2345 640" ]
    touch -d '2001-02-03 04:05:06' target
    sleep 0.01
    before=$(all_times target)
    run "$INSTALL" -C -o 1234 -g 2345 -m 0640 prog target
    [ "$status" -eq 0 ]
    # Neither chown nor chmod was made: the change time stands.
    [ "$(all_times target)" = "$before" ]
    # Another group is not given to the file in place: a new file takes the name, made by root
    # and given only what was asked for.
    inode=$(stat -c %i target)
    run "$INSTALL" -C -g 3456 -m 0640 prog target
    [ "$(stat -c '%u %g %a' target)" = "0 3456 640" ]
    [ "$(stat -c %i target)" != "$inode" ]
}

@test "owner, group and mode are set through the descriptor, never by name" {
    need_root
    command -v strace >/dev/null || skip "needs strace"
    # The leak checker cannot run under a tracer.
    ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e trace=%file,fchown,fchmod \
        "$INSTALL" -o 1234 -g 2345 -m 0640 prog target
    [ "$(stat -c '%u %g %a' target)" = "1234 2345 640" ]
    grep -q '^[0-9]* *fchown([0-9]*, 1234, 2345) *= 0' trace
    grep -q '^[0-9]* *fchmod([0-9]*, 0640) *= 0' trace
    ! grep -Eq '(^|[^f])ch(own|mod)|fchownat|fchmodat' trace
}

@test "the temporary file is created only where no name exists, not through a link, mode 0600" {
    command -v strace >/dev/null || skip "needs strace"
    ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e trace=open,openat,openat2,creat \
        "$INSTALL" -m 0644 prog target
    cmp prog target
    # Every open of the temporary name, relative to the target directory's descriptor.
    grep 'INS@' trace >creates
    [ "$(wc -l <creates)" -eq 1 ]
    grep -Eq '^[0-9]+ +openat\([0-9]+, "INS@[A-Za-z0-9]{6}", ([A-Z_]+\|)*O_CREAT\|' creates
    for flag in O_CREAT O_EXCL O_NOFOLLOW; do
        grep -Eq "[(|, ]$flag[|,]" creates || { cat creates; false; }
    done
    grep -q ', 0600) = [0-9]' creates
}

@test "a set-user-id mode is kept and reapplied after an owner change" {
    need_root
    run "$INSTALL" -o 1234 -m 4755 prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c '%u %a' target)" = "1234 4755" ]
    # A target left in place already has the mode; the owner change takes the bit away.
    for mode in 4755 2755 6755; do
        run "$INSTALL" -C -o 1234 -g 0 -m "$mode" prog target
        run "$INSTALL" -C -o 5678 -g 5678 -m "$mode" prog target
        [ "$status" -eq 0 ]
        [ "$(stat -c '%u %g %a' target)" = "5678 5678 $mode" ] || { stat -c '%u %g %a' target; false; }
    done
}

@test "-U drops the set-id and sticky bits and changes no owner, and repeats the change every time" {
    need_root
    run "$INSTALL" -U -o 1234 -g 2345 -m 7755 prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c '%u %g %a' target)" = "0 0 755" ]
    touch -d '2001-02-03' target
    before=$(stat -c %.9Z target)
    sleep 0.01
    run "$INSTALL" -U -C -m 7755 prog target
    [ "$status" -eq 0 ]
    [ "$(stat -c %.9Z target)" != "$before" ]
}

@test "the logged digest of each kind matches an independent tool around the block size, copied, compared and linked" {
    block=131072 # the installer reads, digests and writes at most this much at once
    for size in 0 1 $((block - 1)) $block $((block + 1)) $((2 * block)) $((3 * block + 17)); do
        head -c "$size" /dev/urandom > data
        for kind in md5 rmd160 sha1 sha256 sha512; do
            case $kind in
                rmd160) expected=$(openssl dgst -rmd160 -r data | cut -d' ' -f1) ;;
                *) expected=$("${kind}sum" data | cut -d' ' -f1) ;;
            esac
            rm -f log copy linked
            # Digested while copying, while comparing with an equal target, and read whole.
            "$INSTALL" -M log -D "$PWD" -h "$kind" -m 0644 data "$PWD/copy"
            "$INSTALL" -C -M log -D "$PWD" -h "$kind" -m 0644 data "$PWD/copy"
            "$INSTALL" -l h -M log -D "$PWD" -h "$kind" -m 0644 data "$PWD/linked"
            printf -v want './%s type=file mode=0644 size=%d %s=%s\n' \
                copy "$size" "$kind" "$expected" copy "$size" "$kind" "$expected" \
                linked "$size" "$kind" "$expected"
            [ "$(cat log)" = "${want%$'\n'}" ] || { echo "size $size:"; cat log; false; }
        done
    done
}

@test "the digest library is loaded only for a logged digest, and one that cannot be loaded stops the run with 71 first" {
    mkdir out fake
    LD_DEBUG=files "$INSTALL" -M log -m 0644 prog out/plain 2> loader
    ! grep -q 'libnettle' loader
    LD_DEBUG=files "$INSTALL" -M log -h sha256 -m 0644 prog out/digested 2> loader
    grep -q 'libnettle' loader
    # A library of that name that is no library, and one without the digest functions.
    : > fake/empty
    printf 'int unrelated;\n' > fake/unrelated.c
    cc -shared -Wl,-soname,libnettle.so.8 -o fake/unrelated.so fake/unrelated.c
    for fake in empty:'file too short' unrelated.so:'undefined symbol: nettle_md5_init'; do
        cp "fake/${fake%%:*}" fake/libnettle.so.8
        rm -f log
        LD_LIBRARY_PATH=$PWD/fake run "$INSTALL" -M log -h sha256 prog out/new
        [ "$status" -eq 71 ]
        [[ "$output" == "$INSTALL_NAME: $PWD/fake/libnettle.so.8: ${fake#*:}" ]]
        [ ! -e log ] && [ ! -e out/new ] && [ "$(ls out)" = "$(printf 'digested\nplain')" ]
    done
}

@test "-C logs the digest of an unchanged target, and -p records its time" {
    cp prog target
    touch -d '@981173106.25' prog target
    run "$INSTALL" -p -M log -h sha256 prog target
    [ "$status" -eq 0 ]
    expected=$(sha256sum prog | cut -d' ' -f1)
    [ "$(cat log)" = "./target type=file mode=0755 size=24 time=981173106.250000000 sha256=$expected" ]
}

@test "a composed target name of 1024 bytes or more is refused with 71 before anything is created" {
    dir=$(repeat x 200)/$(repeat y 200)/$(repeat z 200)/$(repeat w 200)
    mkdir -p "$dir"
    base=$(repeat b 250)
    cp prog "$base"
    run "$INSTALL" "$base" "$dir"
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: $dir/$base: File name too long" ]
    [ -z "$(ls "$dir")" ]
    # 803 + 1 + 219 = 1023 bytes fit.
    mv "$base" "${base:0:219}"
    run "$INSTALL" "${base:0:219}" "$dir/"
    [ "$status" -eq 0 ]
    cmp prog "$dir/${base:0:219}"
}

@test "a target whose temporary name would not fit is refused with 71 and nothing is created" {
    dir=$(repeat x 253)/$(repeat y 253)/$(repeat z 253)/$(repeat w 253)
    mkdir -p "$dir"
    # The target fits in 1023 bytes, but its directory and "INS@XXXXXX" do not.
    run "$INSTALL" prog "$dir/abc"
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: $dir/INS@XXXXXX: File name too long" ]
    [ -z "$(ls "$dir")" ]
    # Three bytes less and the template fits whole.
    dir=$(repeat x 253)/$(repeat y 253)/$(repeat z 253)/$(repeat w 250)
    mkdir -p "$dir"
    run "$INSTALL" prog "$dir/abc"
    [ "$status" -eq 0 ]
    cmp prog "$dir/abc"
}

@test "a target directory that does not exist fails with 71 naming the temporary" {
    run "$INSTALL" prog missing/target
    [ "$status" -eq 71 ]
    [[ "$output" == "$INSTALL_NAME: missing/INS@"??????": No such file or directory" ]]
}

@test "a source that cannot be read fails with 71, leaving the old target and no temporary" {
    printf 'old\n' > target
    run "$INSTALL" /proc/self/mem target
    [ "$status" -eq 71 ]
    [ "$output" = "$INSTALL_NAME: /proc/self/mem: Input/output error" ]
    [ "$(cat target)" = old ]
    [ "$(ls)" = "$(printf 'prog\ntarget')" ]
}
