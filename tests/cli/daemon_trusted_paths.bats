#!/usr/bin/env bats
# The supervisor run as root on paths another user may write: its pid files and output file never
# lead into a file of someone else. The attacker is nobody; the victims are files the test makes.
load helpers
load startup_helpers
load private_area

local_setup() {
    need_root
    make_private_area
    # Where nobody can reach, whatever the checkout's and the temporary directory's modes are.
    AREA=$(mktemp -d /tmp/daemon-trusted.XXXXXX)
    chmod 755 "$AREA"
    mkdir -m 1777 "$AREA/sticky"
    mkdir -m 0777 "$AREA/open"
    mkdir -m 0755 "$AREA/owned"
    chown nobody: "$AREA/owned"
    printf 'root:x:0:0::/root:/bin/sh\n' >"$AREA/victim"
    chmod 600 "$AREA/victim"
    VICTIM_BEFORE=$(victim_state)
}

local_teardown() {
    kill_tracked
    [ -n "${AREA:-}" ] && rm -rf "$AREA"
    remove_private_area
}

# refused_by_rule OPTION NAME [REASON]: daemon OPTION NAME true is refused before it starts, naming
# the link it would not follow with REASON (by default, that its owner is not trusted): status 2
# for a pid file, 7 for the output file.
refused_by_rule() {
    local option=$1 name=$2 reason=${3:-"Symbolic link not followed: its owner is not trusted"} want
    case $option in
    -p) want="$DAEMON_NAME: pidfile \`\`$name'': $reason" ;;
    -P) want="$DAEMON_NAME: ppidfile \`\`$name'': $reason" ;;
    -o) want="$DAEMON_NAME: open: $reason" ;;
    esac
    run "$DAEMON" "$option" "$name" true
    echo "$option $name: $status $output"
    [ "$status" -eq "$( [ "$option" = -o ] && echo 7 || echo 2)" ]
    [ "$output" = "$want" ]
}

# Content, mode, owner and size of the victim: none may change.
victim_state() {
    stat -c '%a %U %s' "$AREA/victim"
    cat "$AREA/victim"
}

@test "a link planted by another user is refused for -p, -P and -o in every directory it can write" {
    local dir option name planted
    for dir in sticky open owned; do
        for option in -p -P -o; do
            name="$AREA/$dir/app$option"
            as_nobody ln -s "$AREA/victim" "$name"
            refused_by_rule "$option" "$name"
            planted=$(stat -c '%F %U' "$name")
            [ "$planted" = "symbolic link nobody" ]
            [ "$(victim_state)" = "$VICTIM_BEFORE" ]
        done
    done
}

@test "a pid file another user planted in advance is refused and left as it is" {
    local dir option name want
    for dir in sticky open owned; do
        for option in -p -P; do
            name="$AREA/$dir/app$option.pid"
            as_nobody sh -c 'umask 0; echo 1 >"$1"' sh "$name"
            want="pidfile"
            [ "$option" = -P ] && want="ppidfile"
            run "$DAEMON" -f "$option" "$name" true
            echo "$dir $option: $status $output"
            [ "$status" -eq 2 ]
            [ "$output" = "$DAEMON_NAME: $want \`\`$name'': Operation not permitted" ]
            [ "$(stat -c '%a %U %s' "$name")" = "666 nobody 2" ]
        done
    done
}

@test "a root-owned link to the log and a user's own link keep working" {
    # Root's link where only root can rename it.
    ln -s "$AREA/root.log" "$AREA/root-link.log"
    "$DAEMON" -f -P "$AREA/open/s.pid" -o "$AREA/root-link.log" echo through-root-link 3>&-
    wait_until grep -q through-root-link "$AREA/root.log"
    [ "$(stat -c '%U' "$AREA/root.log")" = root ]
    # The supervisor runs as nobody, from a copy of the program nobody can reach.
    mkdir -m 755 "$AREA/bin"
    cp "$DAEMON" "$AREA/bin/$DAEMON_NAME"
    chmod 755 "$AREA/bin/$DAEMON_NAME"
    as_nobody sh -c 'echo earlier >"$1"; ln -s "$1" "$2"' sh "$AREA/owned/mine.log" "$AREA/owned/link.log"
    as_nobody env ASAN_OPTIONS=detect_leaks=0 "$AREA/bin/$DAEMON_NAME" -f -P "$AREA/owned/s.pid" \
        -o "$AREA/owned/link.log" echo through-own-link 3>&-
    wait_until grep -q through-own-link "$AREA/owned/mine.log"
    [ "$(cat "$AREA/owned/mine.log")" = "earlier
through-own-link" ]
    wait_until test ! -e "$AREA/owned/s.pid"
    wait_until test ! -e "$AREA/open/s.pid"
}

@test "pid files are taken through a root-owned link to their directory and removed through it" {
    mkdir "$AREA/run" "$AREA/var"
    ln -s "$AREA/run" "$AREA/var/run"
    "$DAEMON" -f -c -p "$AREA/var/run/c.pid" -P "$AREA/var/run/s.pid" sleep 60 3>&-
    wait_until has_pid "$AREA/run/s.pid"
    wait_until has_pid "$AREA/run/c.pid"
    track "$(cat "$AREA/run/s.pid")"
    kill -TERM "$(cat "$AREA/run/s.pid")"
    wait_until test ! -e "$AREA/run/s.pid"
    wait_until test ! -e "$AREA/run/c.pid"
}

@test "a link planted over the output file is refused at the reopen, and the lines go on to the open file" {
    local log="$AREA/owned/app.log"
    "$DAEMON" -H -P "$AREA/s.pid" -o "$log" \
        sh -c 'echo first; while [ ! -e "$0/go" ]; do sleep 0.02; done; echo second' "$AREA" 2>"$AREA/err" 3>&-
    wait_until has_pid "$AREA/s.pid"
    track "$(cat "$AREA/s.pid")"
    wait_until grep -q first "$log"
    as_nobody sh -c 'mv "$1" "$1.old" && ln -s "$2" "$1"' sh "$log" "$AREA/victim"
    kill -HUP "$(cat "$AREA/s.pid")"
    wait_until grep -q 'open' "$AREA/err"
    [ "$(cat "$AREA/err")" = "$DAEMON_NAME: open $log: Symbolic link not followed: its owner is not trusted" ]
    touch "$AREA/go"
    wait_until test ! -e "$AREA/s.pid"
    [ "$(cat "$log.old")" = "first
second" ]
    [ "$(victim_state)" = "$VICTIM_BEFORE" ]
}

@test "root's own link in a directory another user can write is refused for -p, -P and -o" {
    local dir option name reason
    mkdir "$AREA/run"
    for dir in sticky open owned; do
        # As root would have made them there; in owned/ nobody can rename them at will. In the
        # sticky directory no one else decides which link stands there, and root's own link is
        # refused as before, for its owner; elsewhere another account decides.
        ln -s "$AREA/victim" "$AREA/$dir/out"
        ln -s "$AREA/run" "$AREA/$dir/run"
        reason="Symbolic link not followed: another account decides where it leads"
        [ "$dir" = sticky ] && reason="Symbolic link not followed: its owner is not trusted"
        for option in -p -P -o; do
            name="$AREA/$dir/run/app$option"
            [ "$option" = -o ] && name="$AREA/$dir/out"
            refused_by_rule "$option" "$name" "$reason"
        done
    done
    [ "$(victim_state)" = "$VICTIM_BEFORE" ]
    [ -z "$(ls -A "$AREA/run")" ]
}

# ---- the output file in a private area: renamed links, other names, FIFOs, devices ----------

# The cast, as in the installer's tests: vault/ (root's, private) with root's file; staging/ (the
# build account nobody's) holding root's own link to that file, made by root in an earlier run.
stage() {
    mkdir -m 700 vault
    printf 'root only\n' >vault/file
    chmod 600 vault/file
    mkdir staging
    chown nobody:nogroup staging
    "$AREA_INSTALL" -l s "$PWD/vault/file" staging/file-link
}

vault_untouched() {
    [ "$(stat -c '%U %a %h' vault vault/file | tr '\n' ' ')" = "root 700 2 root 600 1 " ]
    [ "$(ls -A vault)" = file ]
    [ "$(cat vault/file)" = "root only" ]
}

# True once no supervisor is left in the area (it holds only this scenario's processes).
no_daemon_left() {
    ! grep -qx daemon /proc/[0-9]*/comm 2>/dev/null
}

renamed_root_link_as_output() {
    stage
    as_nobody mv staging/file-link staging/out
    local out
    out=$("$AREA_DAEMON" -o staging/out echo line 2>&1) && return 1
    [ "$out" = "$DAEMON_NAME: open: Symbolic link not followed: another account decides where it leads" ]
    # Racing: the account keeps exchanging a file of its own with root's link.
    as_nobody mv staging/out staging/file-link
    as_nobody touch staging/out
    start_area_racer -t 60 exchange staging/out staging/file-link
    local i status
    for i in $(seq "$1"); do
        status=0
        "$AREA_DAEMON" -o staging/out echo line 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 7 ] || { echo "status $status"; return 1; }
    done
    stop_area_racer
    echo "race: $(cat racer.out)"
    wait_until no_daemon_left
    vault_untouched
}

@test "-o refuses root's own link that another user renamed into its name, also while it races" {
    AREA_FUNCTIONS="stage vault_untouched no_daemon_left" run in_private_area renamed_root_link_as_output 150
    echo "$output"
    [ "$status" -eq 0 ]
}

hard_link_as_output() {
    stage
    ln vault/file staging/copy
    as_nobody mv staging/copy staging/out
    local out
    out=$("$AREA_DAEMON" -o staging/out echo line 2>&1) && return 1
    [ "$out" = "$DAEMON_NAME: open: Too many links" ]
    # The same name put in place before a reopen: refused, the output goes on to the open file.
    as_nobody mv staging/out staging/copy
    "$AREA_DAEMON" -H -P s.pid -o staging/out \
        sh -c 'echo first; while [ ! -e go ]; do sleep 0.02; done; echo second' 2>err
    wait_until grep -q first staging/out
    as_nobody mv staging/out staging/out.old
    as_nobody mv staging/copy staging/out
    kill -HUP "$(cat s.pid)"
    wait_until grep -q open err
    [ "$(cat err)" = "$DAEMON_NAME: open staging/out: Too many links" ]
    touch go
    wait_until test ! -e s.pid
    [ "$(cat staging/out.old)" = "first
second" ]
    # Racing: the account keeps exchanging a file of its own with that second name.
    as_nobody mv staging/out staging/copy
    as_nobody touch staging/out
    start_area_racer -t 60 exchange staging/out staging/copy
    local i status
    for i in $(seq "$1"); do
        status=0
        "$AREA_DAEMON" -o staging/out echo line 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 7 ] || { echo "status $status"; return 1; }
    done
    stop_area_racer
    echo "race: $(cat racer.out)"
    wait_until no_daemon_left
    rm staging/out staging/copy
    vault_untouched
}

@test "-o refuses a second name of root's file, at the start and at a reopen" {
    AREA_FUNCTIONS="stage vault_untouched no_daemon_left" run in_private_area hard_link_as_output 150
    echo "$output"
    [ "$status" -eq 0 ]
}

fifos_as_output() {
    # FIFO : the reason it is refused for
    local refused_fifos=(
        "staging/theirs:Operation not permitted"
        "staging/theirs-read:Operation not permitted"
        "mine:No such device or address"
    )
    stage
    mkfifo staging/theirs staging/theirs-read mine
    chown nobody staging/theirs staging/theirs-read
    # A reader that holds the FIFO open, without waiting for a writer.
    exec 7<>staging/theirs-read
    local case fifo out count=0
    for case in "${refused_fifos[@]}"; do
        fifo=${case%%:*}
        out=$(timeout -k 1 "$(time_limit 10)" "$AREA_DAEMON" -o "$fifo" echo line 2>&1) && return 1
        [ "$out" = "$DAEMON_NAME: open: ${case#*:}" ] || { echo "$fifo: $out"; return 1; }
    done

    # A reopen onto any of them keeps the open file and leaves the supervisor stoppable.
    "$AREA_DAEMON" -H -P s.pid -o staging/out \
        sh -c 'echo first; while [ ! -e go ]; do sleep 0.02; done; echo second; exec sleep 60' 2>err
    wait_until grep -q first staging/out
    mv staging/out out.old
    for case in "${refused_fifos[@]}"; do
        fifo=${case%%:*}
        mv "$fifo" staging/out
        kill -HUP "$(cat s.pid)"
        count=$((count + 1))
        wait_until eval '[ "$(grep -c "^$DAEMON_NAME: open staging/out: " err)" = "$count" ]'
        [ "$(tail -n 1 err)" = "$DAEMON_NAME: open staging/out: ${case#*:}" ]
        mv staging/out "$fifo"
    done
    touch go
    wait_until grep -q second out.old
    kill -TERM "$(cat s.pid)"
    wait_until test ! -e s.pid
    [ "$(cat out.old)" = "first
second" ]
}

@test "-o never waits on a FIFO: another user's is refused, root's needs a reader, and a reopen onto one leaves the supervisor stoppable" {
    AREA_FUNCTIONS=stage run in_private_area fifos_as_output
    echo "$output"
    [ "$status" -eq 0 ]
}

legitimate_outputs() {
    stage
    # Root's links at every component, in root's own directories.
    mkdir -m 755 sys sys/real sys/real/log
    ln -s real sys/local
    ln -s log/app.log sys/real/out-link
    "$AREA_DAEMON" -f -P s1.pid -o sys/local/out-link echo through-root-links
    wait_until grep -q through-root-links sys/real/log/app.log
    # Root's link in a root directory that its group may write too.
    mkdir -m 755 shared
    chgrp nogroup shared
    chmod 2775 shared
    ln -s ../sys/real/log/shared.log shared/out-link
    "$AREA_DAEMON" -f -P s0.pid -o shared/out-link echo through-group-writable
    wait_until grep -q through-group-writable sys/real/log/shared.log
    # The build account's own link to its own log, in its own directory.
    as_nobody touch staging/own.log
    as_nobody ln -s own.log staging/out-link
    "$AREA_DAEMON" -f -P s2.pid -o staging/out-link echo through-own-link
    wait_until grep -q through-own-link staging/own.log
    # A log made for another account, as a rotation's "create 0640 app adm" makes it.
    as_nobody sh -c 'umask 027; : >staging/app.log'
    "$AREA_DAEMON" -f -P s3.pid -o staging/app.log echo to-their-log
    wait_until grep -q to-their-log staging/app.log
    # A character device: a node with the null device's numbers.
    mknod -m 666 null c 1 3
    "$AREA_DAEMON" -f -P s4.pid -o null echo to-null
    # Root's own FIFO with a reader.
    mkfifo fifo
    exec 7<>fifo
    "$AREA_DAEMON" -f -P s5.pid -o fifo echo through-fifo
    local line
    read -r -t "$(time_limit 10)" line <&7
    [ "$line" = through-fifo ]
    wait_until no_daemon_left
    [ ! -e s1.pid ] && [ ! -e s4.pid ] && [ ! -e s5.pid ]
    vault_untouched
}

@test "-o follows root's links in root's and group-writable directories and an account's own link, and takes a device and root's read FIFO" {
    AREA_FUNCTIONS="stage vault_untouched no_daemon_left" run in_private_area legitimate_outputs
    echo "$output"
    [ "$status" -eq 0 ]
}
