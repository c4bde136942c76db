#!/usr/bin/env bats
# The source that is copied is the one examined, and it does not change while it is copied: a name
# swapped for another file or a device after the examination is refused before anything is made;
# a source that grows, shrinks or is written to during the copy is refused and the old target
# stays. Pseudo-files whose status never changes are copied to their end.
load helpers
load private_area

local_teardown() {
    remove_private_area
}

# The temporary that a run is filling, once it exists.
temporary_made() { compgen -G 'INS@??????' >/dev/null; }

# copy_with_change DELAY ACTION INSTALL-ARGS...: installs src as target under strace, which holds
# the first transfer from src for three seconds (DELAY: enter, before it reads; exit, after);
# once the temporary exists, ACTION changes src (or does nothing: true). Sets status and output.
copy_with_change() {
    local delay=$1 action=$2
    shift 2
    ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -P "$PWD/src" -e trace=pread64,copy_file_range \
        -e inject=pread64,copy_file_range:delay_"$delay"=3000000:when=1 \
        "$INSTALL" "$@" src target 2>err &
    local installer=$!
    wait_until temporary_made
    eval "$action"
    status=0
    wait "$installer" || status=$?
    output=$(cat err)
}

@test "a source that shrinks, grows or is written to while it is copied is refused with 71 and the old target stays" {
    # size of the source, where the transfer is held, the change, the installer's options.
    cases=(
        "4000 exit truncate -s 10 src"
        "1048576 exit truncate -s 1000 src;-M log -h sha256"
        "1048576 enter head -c 65536 /dev/urandom >>src"
        "200000 exit head -c 65536 /dev/urandom >>src;-M log -h md5"
        "4000 exit dd if=/dev/zero of=src bs=10 count=1 conv=notrunc 2>/dev/null"
        "300000 enter touch -m -d @1000000000 src"
    )
    for case in "${cases[@]}"; do
        read -r size delay action <<<"${case%%;*}"
        options=
        [[ $case == *";"* ]] && options=${case#*;}
        rm -f src target log err
        head -c "$size" /dev/urandom >src
        printf 'old\n' >target
        # shellcheck disable=SC2086
        copy_with_change "$delay" "$action" $options
        [ "$status" -eq 71 ] || { echo "$case: $status $output"; false; }
        [ "$output" = "$INSTALL_NAME: src: Changed while it was being copied" ]
        [ "$(cat target)" = old ]
        [ "$(ls | grep -c '^INS@')" -eq 0 ]
        [ ! -s log ]
    done
}

@test "a source that does not change is copied, held at its first transfer or not, by the kernel or through the buffer" {
    for case in "4000 exit" "1048576 enter" "1048576 exit;-M log -h sha256"; do
        read -r size delay <<<"${case%%;*}"
        options=
        [[ $case == *";"* ]] && options=${case#*;}
        rm -f src target log
        head -c "$size" /dev/urandom >src
        printf 'old\n' >target
        # shellcheck disable=SC2086
        copy_with_change "$delay" true $options
        [ "$status" -eq 0 ] || { echo "$case: $output"; false; }
        cmp src target
    done
    "$INSTALL" -m 0644 src plain
    cmp src plain
}

@test "pseudo-files of /proc and /sys, whose status never changes, are copied to their end" {
    "$INSTALL" -m 0644 -M log /proc/self/status status
    [ "$(head -c 6 status)" = "Name:"$'\t' ]
    [ "$(wc -l <status)" -gt 5 ]
    [ "$(sed -n 's/.* size=\([0-9]*\)$/\1/p' log)" -eq "$(wc -c <status)" ]
    [ "$(stat -c %s /proc/self/status)" -eq 0 ]
    local sys=/sys/devices/system/cpu/possible
    [ -r "$sys" ] || skip "no $sys here"
    [ "$(stat -c %s "$sys")" -eq 4096 ]
    "$INSTALL" -m 0644 -M log -h sha256 "$sys" possible
    cmp "$sys" possible
}

# nobody keeps exchanging its source with its link to a device of zeros while root installs the
# source onto a small file system. Each run installs the source or is refused (the device seen
# when examined, the swap seen when opened, or the source's change time moved by a rename during
# the copy); no run copies a single zero.
swapped_source() {
    mknod -m 666 zero c 1 5
    mkdir staging out
    chown nobody:nogroup staging
    mount -t tmpfs -o size=1m tmpfs out
    as_nobody sh -c 'printf "the source\n" >staging/src && ln -s ../zero staging/zeros'
    start_area_racer -t 60 exchange staging/src staging/zeros
    local i status out swapped=0
    for i in $(seq "$1"); do
        status=0
        out=$(timeout "$(time_limit 20)" "$AREA_INSTALL" -m 0644 staging/src out/target 2>&1) || status=$?
        case "$status $out" in
        "0 ") [ "$(cat out/target)" = "the source" ] || { echo "run $i: $(od -c out/target | head -3)"; return 1; } ;;
        "71 $INSTALL_NAME: staging/src: Wrong medium type") ;;
        "71 $INSTALL_NAME: staging/src: Not the file examined: its name was changed meanwhile") swapped=$((swapped + 1)) ;;
        # Each exchange renames the source, which changes its change time.
        "71 $INSTALL_NAME: staging/src: Changed while it was being copied") ;;
        *) echo "run $i: $status $out"; return 1 ;;
        esac
        [ -z "$(ls -A out | grep -v '^target$')" ] || { echo "run $i left $(ls -A out)"; return 1; }
    done
    stop_area_racer
    echo "race: $(cat racer.out), $swapped runs saw the swap"
}

@test "a source name nobody swaps for its link to a device after the examination is refused, and no zero is copied" {
    need_root
    make_private_area
    run in_private_area swapped_source 300
    echo "$output"
    [ "$status" -eq 0 ]
}
