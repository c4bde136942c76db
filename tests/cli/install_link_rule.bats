#!/usr/bin/env bats
# -d, -M and -l run as root on paths another user can write: a symbolic link of that user's that
# leads to root's files is not followed, and nothing is created or changed there; root's own
# links and a user's links to the user's own files keep working.
load helpers
load private_area

REFUSED="Symbolic link not followed: its owner is not trusted"
PLACE_REFUSED="Symbolic link not followed: another account decides where it leads"

local_setup() {
    need_root
    make_private_area
    # The attacker must reach its own directory below the test directory.
    chmod 755 "$TEST_DIR"
    ATTACKER=$TEST_DIR/attacker
    mkdir "$ATTACKER"
    chown nobody:nogroup "$ATTACKER"
    VICTIM=$TEST_DIR/victim
    mkdir -m 700 "$VICTIM"
    printf 'root only\n' >"$VICTIM/file"
    chmod 600 "$VICTIM/file"
    printf 'the source\n' >src
}

local_teardown() {
    remove_private_area
}

as_attacker() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# Runs install ARGS RUNS times while the race goes on. A run may succeed or fail (the name can
# change between two steps, which makes a step fail), but none may touch the victim; nothing
# would put it back, so one look at the end is enough.
race_runs() {
    local runs=$1 i status
    shift
    for i in $(seq "$runs"); do
        status=0
        "$INSTALL" "$@" 2>>race.err || status=$?
        if [ "$status" -ne 0 ] && [ "$status" -ne 71 ]; then
            echo "run $i: status $status"
            cat race.err
            return 1
        fi
    done
    victim_untouched || { cat race.err; false; }
}

# The victim directory holds exactly its file, unchanged, with root's owner and modes.
victim_untouched() {
    [ "$(stat -c %U:%a "$VICTIM")" = root:700 ]
    [ "$(ls -A "$VICTIM")" = file ]
    [ "$(stat -c %U:%a "$VICTIM/file")" = root:600 ]
    [ "$(cat "$VICTIM/file")" = "root only" ]
}

@test "-d refuses another user's link to a root directory, as the operand or on its way" {
    as_attacker ln -s "$VICTIM" "$ATTACKER/new"
    for operand in new new/sub new/sub/deeper; do
        run "$INSTALL" -d -v -o nobody -m 0777 "$ATTACKER/$operand"
        [ "$status" -eq 71 ]
        [ "$output" = "$INSTALL_NAME: stat $ATTACKER/new: $REFUSED" ]
        victim_untouched
    done
}

@test "-d follows root's links and a user's links to the user's own directories" {
    as_attacker mkdir "$ATTACKER/mine"
    as_attacker ln -s mine "$ATTACKER/own"
    ln -s "$ATTACKER" rootlink
    "$INSTALL" -d -M log -o nobody -m 0750 rootlink/own/sub rootlink/own rootlink
    [ -d "$ATTACKER/mine/sub" ]
    [ "$(stat -c %U:%a "$ATTACKER/mine/sub")" = nobody:750 ]
    [ "$(stat -c %U:%a "$ATTACKER/mine")" = nobody:750 ]
    [ "$(stat -c %U:%a "$ATTACKER")" = nobody:750 ]
    [ -L rootlink ] && [ -L "$ATTACKER/own" ]
    printf '%s\n' "./rootlink/own/sub type=dir uname=nobody mode=0750" \
        "./rootlink/own type=dir uname=nobody mode=0750" "./rootlink type=dir uname=nobody mode=0750" >expected
    diff -u expected log
}

@test "-M refuses another user's link to a root file, and the installation goes on" {
    as_attacker ln -s "$VICTIM/file" "$ATTACKER/log"
    as_attacker ln -s "$VICTIM/new.log" "$ATTACKER/dangling"
    as_attacker mkdir "$ATTACKER/sub"
    as_attacker ln -s "$VICTIM" "$ATTACKER/dir"
    for log in log dangling dir/new.log; do
        run "$INSTALL" -d -M "$ATTACKER/$log" -T 'x' made
        [ "$status" -eq 0 ]
        [ "$output" = "$INSTALL_NAME: open $ATTACKER/$log: $REFUSED" ]
        [ -d made ]
        victim_untouched
    done
}

@test "-M follows root's links and a user's link to the user's own log" {
    umask 022
    ln -s "$TEST_DIR/root.log" rootlink
    as_attacker touch "$ATTACKER/own.log"
    as_attacker ln -s own.log "$ATTACKER/link"
    "$INSTALL" -d -M rootlink first
    "$INSTALL" -d -M "$ATTACKER/link" second
    [ "$(cat root.log)" = "./first type=dir mode=0755" ]
    [ "$(stat -c %a root.log)" = 644 ]
    [ "$(cat "$ATTACKER/own.log")" = "./second type=dir mode=0755" ]
    [ -L rootlink ] && [ -L "$ATTACKER/link" ]
}

@test "-l refuses a target directory reached through another user's link, leaving nothing there" {
    as_attacker ln -s "$VICTIM" "$ATTACKER/sub"
    for kind in h s; do
        run "$INSTALL" -l $kind "$TEST_DIR/src" "$ATTACKER/sub/file"
        [ "$status" -eq 71 ]
        [[ "$output" == "$INSTALL_NAME: $ATTACKER/sub/file.inst."??????": mktemp: $REFUSED" ]] || { echo "$output"; false; }
        run "$INSTALL" -l $kind "$TEST_DIR/src" "$ATTACKER/sub/new"
        [ "$status" -eq 71 ]
        [[ "$output" == "$INSTALL_NAME: "*"link $TEST_DIR/src -> $ATTACKER/sub/new: $REFUSED" ]] || { echo "$output"; false; }
        victim_untouched
    done
}

@test "-l replaces a target through root's links and a user's own links" {
    as_attacker mkdir "$ATTACKER/mine"
    as_attacker ln -s mine "$ATTACKER/own"
    ln -s "$ATTACKER" rootlink
    for kind in h s; do
        as_attacker sh -c "echo old > '$ATTACKER/mine/target'"
        "$INSTALL" -l $kind "$TEST_DIR/src" rootlink/own/target
        [ "$(cat "$ATTACKER/mine/target")" = "the source" ]
        [ -z "$(find "$ATTACKER" -name '*.inst.*')" ]
        rm "$ATTACKER/mine/target"
    done
}

@test "-d while another user keeps exchanging the operand with a link to a root directory" {
    as_attacker mkdir "$ATTACKER/new"
    as_attacker ln -s "$VICTIM" "$ATTACKER/other"
    start_racer -t 60 exchange "$ATTACKER/new" "$ATTACKER/other"
    race_runs 300 -d -o nobody -m 0777 "$ATTACKER/new/sub" "$ATTACKER/new"
    stop_racer
    victim_untouched
}

@test "-M while another user keeps putting a link to a root file in the log's place" {
    start_racer -t 60 link "$ATTACKER/log" "$VICTIM/file"
    race_runs 300 -d -M "$ATTACKER/log" made
    stop_racer
    victim_untouched
}

@test "-l while another user keeps exchanging the target's directory with a link to a root one" {
    as_attacker mkdir "$ATTACKER/sub"
    as_attacker sh -c "echo old > '$ATTACKER/sub/file'"
    as_attacker ln -s "$VICTIM" "$ATTACKER/other"
    start_racer -t 60 exchange "$ATTACKER/sub" "$ATTACKER/other"
    for kind in s h; do
        race_runs 150 -l $kind "$TEST_DIR/src" "$ATTACKER/sub/file"
    done
    stop_racer
    victim_untouched
    [ -z "$(find "$ATTACKER" -name '*.inst.*')" ]
}

# ---- links judged by the directory that holds them (in a private area) ----------------------

# The area's cast: vault/ (root's, private) with root's file and directory; staging/ (the build
# account nobody's) holding root's own links to them, as root made them in earlier runs; src.
stage() {
    mkdir -m 700 vault vault/dir
    printf 'root only\n' >vault/file
    chmod 600 vault/file
    mkdir staging
    chown nobody:nogroup staging
    "$AREA_INSTALL" -l s "$PWD/vault/dir" staging/dir-link
    "$AREA_INSTALL" -l s "$PWD/vault/file" staging/file-link
    printf 'the source\n' >src
}

vault_untouched() {
    [ "$(stat -c '%U %a' vault vault/dir vault/file | tr '\n' ' ')" = "root 700 root 700 root 600 " ]
    [ "$(ls -A vault | tr '\n' ' ')" = "dir file " ]
    [ -z "$(ls -A vault/dir)" ]
    [ "$(cat vault/file)" = "root only" ]
}

# refused_at DIR REASON: root's links to its file and directory, as x and log in DIR, lead none of
# -d, a file into x/, or -M log into the vault; each is refused with REASON.
refused_at() {
    local dir=$1 reason=$2 out
    out=$("$AREA_INSTALL" -d -m 1777 "$dir/x" 2>&1) && return 1
    [ "$out" = "$INSTALL_NAME: stat $dir/x: $reason" ] || { echo "-d: $out"; return 1; }
    out=$("$AREA_INSTALL" -m 0644 src "$dir/x/" 2>&1) && return 1
    [ "$out" = "$INSTALL_NAME: $dir/x/INS@XXXXXX: $reason" ] || { echo "file: $out"; return 1; }
    out=$("$AREA_INSTALL" -d -M "$dir/log" "$dir/made" 2>&1)
    [ "$out" = "$INSTALL_NAME: open $dir/log: $reason" ] || { echo "-M: $out"; return 1; }
    [ -d "$dir/made" ]
    vault_untouched
}

renamed_root_links() {
    stage
    # The build account renames root's links to the names root's next runs use.
    as_nobody mv staging/dir-link staging/x
    as_nobody mv staging/file-link staging/log
    refused_at staging "$PLACE_REFUSED"
    # The same links in directories everyone can write, sticky or not, whoever owns them: in
    # root's sticky one no one else decides which link stands there, and root's own links are
    # refused there as before, for their owner.
    local dir mode owner reason
    for dir in open:0777:root:place sticky:1777:root:owner others-sticky:1777:nobody:place; do
        IFS=: read -r dir mode owner reason <<<"$dir"
        mkdir -m "$mode" "$dir"
        chown "$owner" "$dir"
        ln -s "$PWD/vault/dir" "$dir/x"
        ln -s "$PWD/vault/file" "$dir/log"
        [ "$reason" = place ] && reason=$PLACE_REFUSED || reason=$REFUSED
        refused_at "$dir" "$reason" || { echo "in $dir"; return 1; }
    done
}

@test "root's own links renamed by another user into the names of -d, a target directory and -M lead nowhere" {
    AREA_FUNCTIONS="stage vault_untouched refused_at" REFUSED=$REFUSED PLACE_REFUSED=$PLACE_REFUSED \
        run in_private_area renamed_root_links
    echo "$output"
    [ "$status" -eq 0 ]
}

# racing_root_links RUNS: the build account keeps exchanging its own directory and log with root's
# links while root runs -d, a file into the directory, and -M, RUNS times each.
racing_root_links() {
    local runs=$1 i status
    stage
    as_nobody mkdir staging/x
    as_nobody touch staging/log
    start_area_racer -t 60 exchange staging/x staging/dir-link
    for i in $(seq "$runs"); do
        status=0
        "$AREA_INSTALL" -d -m 1777 staging/x 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 71 ] || { echo "-d: status $status"; return 1; }
        status=0
        "$AREA_INSTALL" -m 0644 src staging/x/ 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 71 ] || { echo "file: status $status"; return 1; }
    done
    stop_area_racer
    echo "directory race: $(cat racer.out)"
    start_area_racer -t 60 exchange staging/log staging/file-link
    for i in $(seq "$runs"); do
        "$AREA_INSTALL" -d -M staging/log made 2>>race.err || { echo "-M failed"; return 1; }
    done
    stop_area_racer
    echo "log race: $(cat racer.out)"
    grep -v -e "$REFUSED" -e "$PLACE_REFUSED" -e 'Not a directory' -e 'No such file' \
        -e 'File exists' race.err || true
    vault_untouched
}

@test "root's own links exchanged in and out by another user while -d, a file and -M run" {
    AREA_FUNCTIONS="stage vault_untouched" REFUSED=$REFUSED PLACE_REFUSED=$PLACE_REFUSED \
        run in_private_area racing_root_links 200
    echo "$output"
    [ "$status" -eq 0 ]
}

# A second name of root's file in the build account's tree: made by root itself in an earlier run
# (where the kernel's protected hard links are on, the account cannot make it), then renamed by
# the account into the log's name.
hard_linked_log() {
    stage
    ln vault/file staging/copy
    as_nobody mv staging/copy staging/log
    local out
    out=$("$AREA_INSTALL" -d -M staging/log made 2>&1)
    [ "$out" = "$INSTALL_NAME: open staging/log: Too many links" ]
    [ -d made ]
    [ "$(stat -c %h vault/file)" = 2 ]
    # Racing: the account keeps exchanging a log of its own with that second name.
    as_nobody mv staging/log staging/copy
    as_nobody touch staging/log
    start_area_racer -t 60 exchange staging/log staging/copy
    local i
    for i in $(seq "$1"); do
        "$AREA_INSTALL" -d -M staging/log made 2>>race.err || { echo "run $i failed"; return 1; }
    done
    stop_area_racer
    echo "race: $(cat racer.out)"
    rm staging/log staging/copy
    [ "$(stat -c %h vault/file)" = 1 ]
    vault_untouched
}

@test "-M refuses a second name of root's file in another user's directory, and the run goes on" {
    AREA_FUNCTIONS="stage vault_untouched" run in_private_area hard_linked_log 200
    echo "$output"
    [ "$status" -eq 0 ]
}

# -M on a FIFO: another user's or root's, read or not; none may block the run.
fifo_logs() {
    stage
    mkfifo theirs-unread theirs-read mine-unread mine-read
    chown nobody theirs-unread theirs-read
    # Readers that hold their FIFO open, without waiting for a writer.
    exec 7<>theirs-read 8<>mine-read
    local fifo out
    for fifo in theirs-unread theirs-read mine-unread mine-read; do
        out=$(timeout -k 1 "$(time_limit 10)" "$AREA_INSTALL" -d -M "$fifo" "made-$fifo" 2>&1) || { echo "$fifo: $out"; return 1; }
        [ "$out" = "$INSTALL_NAME: open $fifo: Wrong medium type" ] || { echo "$fifo: $out"; return 1; }
        [ -d "made-$fifo" ]
    done
}

@test "-M takes a regular file only: a FIFO, read or not, is refused at once and the run goes on" {
    AREA_FUNCTIONS=stage run in_private_area fifo_logs
    echo "$output"
    [ "$status" -eq 0 ]
}

# The legitimate uses, each of -d, a file, -M through links that sit where only their owners'
# side can rename them.
legitimate_links() {
    stage
    # A linked /usr/local in a root-only tree: root's links at every component, the last included.
    mkdir -m 755 sys sys/real sys/real/bin sys/real/log
    ln -s real sys/local
    ln -s bin sys/real/b
    ln -s log/install.log sys/real/log-link
    # A group-writable root directory, as a group-writable /usr/local is.
    mkdir -m 755 shared shared/real
    chgrp nogroup shared
    chmod 2775 shared
    ln -s real shared/link
    ln -s real/shared.log shared/log-link
    # The build account's own links to its own directory and log.
    as_nobody mkdir staging/own
    as_nobody touch staging/own.log
    as_nobody ln -s own staging/own-link
    as_nobody ln -s own.log staging/log-link

    "$AREA_INSTALL" -d -M sys/local/log-link -m 0750 sys/local/b/new sys/local/b
    "$AREA_INSTALL" -M sys/local/log-link -m 0644 src sys/local/b/
    [ "$(stat -c %a sys/real/bin)" = 750 ] && [ -d sys/real/bin/new ]
    cmp src sys/real/bin/src
    [ "$(wc -l <sys/real/log/install.log)" = 3 ]

    "$AREA_INSTALL" -d -M shared/log-link shared/link/new
    "$AREA_INSTALL" -M shared/log-link src shared/link/
    [ -d shared/real/new ] && cmp src shared/real/src
    [ "$(wc -l <shared/real/shared.log)" = 2 ]

    "$AREA_INSTALL" -d -M staging/log-link -o nobody -m 0750 staging/own-link/new staging/own-link
    "$AREA_INSTALL" -M staging/log-link -o nobody src staging/own-link/
    [ "$(stat -c '%U %a' staging/own staging/own/new | tr '\n' ' ')" = "nobody 750 nobody 750 " ]
    cmp src staging/own/src
    [ "$(wc -l <staging/own.log)" = 3 ]
    [ "$(stat -c %U staging/own.log)" = nobody ]
    vault_untouched
}

@test "root's links in root's directories, a group-writable root directory's links and a build account's own links are followed" {
    AREA_FUNCTIONS="stage vault_untouched" run in_private_area legitimate_links
    echo "$output"
    [ "$status" -eq 0 ]
}

# A user on the user's own tree, with the user's own links (and root's links of the system).
users_own_tree() {
    mkdir home
    chown nobody:nogroup home
    printf 'the source\n' >home/src
    cd home
    as_nobody mkdir tree
    as_nobody ln -s tree link
    as_nobody ln -s tree/log log-link
    as_nobody "$AREA_INSTALL" -d -M log-link -m 0700 link/new link
    as_nobody "$AREA_INSTALL" -M log-link -m 0644 src link/new/
    [ "$(stat -c '%U %a' tree tree/new tree/new/src | tr '\n' ' ')" = "nobody 700 nobody 700 nobody 644 " ]
    [ "$(wc -l <tree/log)" = 3 ]
}

@test "a user's run on the user's own tree follows the user's own links" {
    run in_private_area users_own_tree
    echo "$output"
    [ "$status" -eq 0 ]
}
