#!/usr/bin/env bats
# Both programs run as root judge every symbolic link by its place: who, besides root, can change
# what stands at the link's name, up to the root. In a build account's staging tree (nobody's) the
# account decides which directory stands under each name, so root's own links there lead only
# inside the tree; the sources of -l a and -l r are resolved under the same rule, and the link's
# text is built from the names actually followed. Each scenario runs in a private area: root runs
# the programs, nobody does the account's part, and a victim in the area stands in for /etc.
load helpers
load private_area

REFUSED="Symbolic link not followed: its owner is not trusted"
PLACE_REFUSED="Symbolic link not followed: another account decides where it leads"

local_setup() {
    make_private_area
}

local_teardown() {
    remove_private_area
}

# Runs the scenario $1 (with its arguments) in the private area, with the cast and the reasons.
scenario() {
    AREA_FUNCTIONS="cast victim_untouched expect no_daemon_left" REFUSED=$REFUSED \
        PLACE_REFUSED=$PLACE_REFUSED \
        run in_private_area "$@"
    echo "$output"
    [ "$status" -eq 0 ]
}

# The cast: etc/ (root's, 0755, standing in for /etc) with its shadow (0600); stage/ (nobody's)
# in which root made, in earlier runs, R1/ and R2/ with root's own link R1/x -> etc, and usr/lib/
# with libfoo.so and root's links lib -> usr/lib and usr/lib64 -> ../lib; sys/ (root's own tree);
# payload; I and D, the names the programs report under.
cast() {
    I=$INSTALL_NAME
    D=$DAEMON_NAME
    mkdir -m 755 etc sys
    printf 'root:secret\n' >etc/shadow
    chmod 600 etc/shadow
    mkdir stage
    chown nobody:nogroup stage
    "$AREA_INSTALL" -d stage/R1 stage/R2 stage/usr/lib
    "$AREA_INSTALL" -l s "$PWD/etc" stage/R1/x
    printf 'library\n' >stage/usr/lib/libfoo.so
    "$AREA_INSTALL" -l s usr/lib stage/lib
    "$AREA_INSTALL" -l s ../lib stage/usr/lib64
    printf 'payload\n' >payload
}

# etc/ holds exactly its shadow, unchanged, with root's owner and modes.
victim_untouched() {
    [ "$(stat -c '%U %a' etc etc/shadow | tr '\n' ' ')" = "root 755 root 600 " ]
    [ "$(ls -A etc)" = shadow ]
    [ "$(cat etc/shadow)" = "root:secret" ]
}

# True once no supervisor is left in the area (it holds only this scenario's processes); the
# kernel keeps the first 15 bytes of a process's name.
no_daemon_left() {
    ! grep -qxF "${DAEMON_NAME:0:15}" /proc/[0-9]*/comm 2>/dev/null
}

# expect STATUS MESSAGE COMMAND...: the command ends with STATUS and prints exactly MESSAGE.
expect() {
    local want_status=$1 want=$2 out status=0
    shift 2
    out=$("$@" 2>&1) || status=$?
    [ "$status" -eq "$want_status" ] && [ "$out" = "$want" ] && return 0
    echo "$*: status $status: $out" >&2
    return 1
}

renamed_directories() {
    cast
    # The account moves R2 aside and renames R1 to R2, inside the directory it owns.
    as_nobody mv stage/R2 stage/R2.aside
    as_nobody mv stage/R1 stage/R2
    expect 71 "$I: stage/R2/x/INS@XXXXXX: $PLACE_REFUSED" "$AREA_INSTALL" -m 600 payload stage/R2/x/shadow
    expect 71 "$I: stat stage/R2/x: $PLACE_REFUSED" "$AREA_INSTALL" -d -o nobody stage/R2/x
    expect 0 "$I: open stage/R2/x/log: $PLACE_REFUSED" "$AREA_INSTALL" -d -M stage/R2/x/log made
    expect 71 "$I: link stage/R2/x/shadow -> stolen: $PLACE_REFUSED" "$AREA_INSTALL" -l h stage/R2/x/shadow stolen
    expect 2 "$D: ppidfile \`\`stage/R2/x/victim'': $PLACE_REFUSED" "$AREA_DAEMON" -P stage/R2/x/victim true
    expect 2 "$D: pidfile \`\`stage/R2/x/victim'': $PLACE_REFUSED" "$AREA_DAEMON" -p stage/R2/x/victim true
    expect 7 "$D: open: $PLACE_REFUSED" "$AREA_DAEMON" -o stage/R2/x/shadow true
    # A relative path's start counts as any directory: by who can rename it or one above it.
    (cd stage/R2 && expect 71 "$I: x/INS@XXXXXX: $PLACE_REFUSED" "$AREA_INSTALL" ../../payload x/shadow)
    [ ! -e stolen ]
    victim_untouched
}

@test "root's link to a system place, in a directory the account renamed, leads none of a file, -d, -M, -l h, -p, -P or -o there" {
    scenario renamed_directories
}

# racing_directories RUNS: the account keeps exchanging R1 (whose x leads out) with R2 (whose x
# leads inside the tree) while root installs through R2/x, RUNS times each way.
racing_directories() {
    cast
    rmdir stage/R2
    "$AREA_INSTALL" -d stage/R2
    "$AREA_INSTALL" -l s ../usr/lib stage/R2/x
    start_area_racer -t 60 exchange stage/R1 stage/R2
    local i status
    for i in $(seq "$1"); do
        status=0
        "$AREA_INSTALL" -m 600 payload stage/R2/x/shadow 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 71 ] || { echo "file: status $status"; return 1; }
        status=0
        "$AREA_INSTALL" -d -o nobody stage/R2/x 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 71 ] || { echo "-d: status $status"; return 1; }
        status=0
        "$AREA_DAEMON" -P "stage/R2/x/victim$i" true 2>>race.err || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 2 ] || { echo "-P: status $status"; return 1; }
    done
    stop_area_racer
    echo "race: $(cat racer.out)"
    wait_until no_daemon_left
    # The runs that went through went inside the tree; the others were refused for the place.
    grep -v -e "$PLACE_REFUSED" -e 'No such file' -e 'Not a directory' race.err || true
    [ "$(cat stage/usr/lib/shadow)" = payload ]
    victim_untouched
}

@test "root's installs through a directory the account keeps exchanging never reach the system place" {
    scenario racing_directories 150
}

inside_the_tree() {
    cast
    # Root's links that stay inside the tree, also with a ".." that stays inside it.
    "$AREA_INSTALL" -m 644 payload stage/lib/
    "$AREA_INSTALL" -m 644 payload stage/usr/lib64/again
    "$AREA_INSTALL" -d -m 750 stage/lib/sub stage/usr/lib64/sub2
    "$AREA_INSTALL" -d -M stage/lib/install.log stage/usr/lib64/sub3
    "$AREA_DAEMON" -f -P stage/lib/d.pid -o stage/usr/lib64/d.log echo through-root-links
    wait_until grep -q through-root-links stage/usr/lib/d.log
    wait_until test ! -e stage/usr/lib/d.pid
    # The account's own link to root's directory in its tree.
    as_nobody ln -s usr/lib stage/to-roots
    "$AREA_INSTALL" -m 644 payload stage/to-roots/through-theirs
    cmp payload stage/usr/lib/payload
    cmp payload stage/usr/lib/again
    cmp payload stage/usr/lib/through-theirs
    [ "$(stat -c %a stage/usr/lib/sub stage/usr/lib/sub2 | tr '\n' ' ')" = "750 750 " ]
    [ "$(cat stage/usr/lib/install.log)" = "./stage/usr/lib64/sub3 type=dir mode=0755" ]
    # Root's own /tmp/x: a directory of root's in a sticky one everyone may write, which no one
    # else can rename, so root's links in it lead anywhere.
    mkdir -m 1777 tmp
    mkdir -m 755 tmp/x sys/log
    ln -s "$PWD/sys/log" tmp/x/logs
    "$AREA_INSTALL" -m 644 payload tmp/x/logs/
    "$AREA_DAEMON" -f -P tmp/x/logs/s.pid -o tmp/x/logs/app.log echo through-tmp-x
    wait_until grep -q through-tmp-x sys/log/app.log
    wait_until test ! -e sys/log/s.pid
    cmp payload sys/log/payload
    victim_untouched
}

@test "root's links inside the account's tree, the account's link to root's files there, and root's links in root's /tmp/x are followed" {
    scenario inside_the_tree
}

account_link_as_source() {
    cast
    mkdir -p sys/usr/share/doc
    as_nobody mkdir -p stage/share
    as_nobody ln -s "$PWD/etc" stage/share/doc
    local kind source
    for kind in a r sa sr; do
        source=stage/share/doc
        [[ $kind == *r ]] && source=$PWD/stage/share/doc
        expect 71 "$I: $source: realpath: $REFUSED" "$AREA_INSTALL" -l "$kind" "$source" sys/usr/share/doc/pkg
        [ ! -e sys/usr/share/doc/pkg ] && [ ! -L sys/usr/share/doc/pkg ]
    done
    # Root's own link to the system place, in the account's tree: refused for its place.
    expect 71 "$I: stage/R1/x: realpath: $PLACE_REFUSED" "$AREA_INSTALL" -l a stage/R1/x sys/usr/share/doc/pkg
    # A plain -l s link holds the caller's own words, resolved by nobody here.
    "$AREA_INSTALL" -l s stage/share/doc sys/usr/share/doc/words
    [ "$(readlink sys/usr/share/doc/words)" = stage/share/doc ]
    victim_untouched
}

@test "-l a and -l r refuse a source through the account's link to a system place, and -l s keeps the words given" {
    scenario account_link_as_source
}

link_texts() {
    cast
    as_nobody mkdir -p stage/share/doc-real
    as_nobody ln -s doc-real stage/share/doc
    mkdir -p sys/usr/lib/compat sys/usr/share/doc
    printf 'bar\n' >sys/usr/lib/libbar.so.1
    ln -s usr/lib sys/lib
    # name : kind : source : target : the text the link must hold
    local cases=(
        "own:a:stage/share/doc:sys/usr/share/doc/pkg:$PWD/stage/share/doc-real"
        "in-tree:a:stage/lib/libfoo.so:sys/lib/libfoo.so:$PWD/stage/usr/lib/libfoo.so"
        "dot-dot:a:sys/lib/../lib/libbar.so.1:sys/bar:$PWD/sys/usr/lib/libbar.so.1"
        "relative:r:$PWD/sys/lib/libbar.so.1:sys/lib/compat/libbar.so:../libbar.so.1"
        "relative-out:r:$PWD/stage/usr/lib64/libfoo.so:sys/lib/libfoo2.so:../../../stage/usr/lib/libfoo.so"
        "through-target-link:r:$PWD/sys/usr/share/doc:sys/lib/doc:../share/doc"
    )
    local case name kind source target text
    for case in "${cases[@]}"; do
        IFS=: read -r name kind source target text <<<"$case"
        "$AREA_INSTALL" -l "$kind" "$source" "$target" || { echo "$name failed"; return 1; }
        [ "$(readlink "$target")" = "$text" ] || { echo "$name: $(readlink "$target")"; return 1; }
        [ -e "$target" ] || { echo "$name: dangling"; return 1; }
    done
}

@test "-l a and -l r build the text from the names followed, and a relative text from the directory the link goes into" {
    scenario link_texts
}

# racing_source RUNS: the account keeps exchanging its own directory with its link to the system
# place while root makes absolute and relative links to it; no link made may lead there.
racing_source() {
    cast
    mkdir -p sys/doc
    as_nobody mkdir -p stage/share/doc stage/share
    as_nobody ln -s "$PWD/etc" stage/share/evil
    start_area_racer -t 60 exchange stage/share/doc stage/share/evil
    local i status
    for i in $(seq "$1"); do
        for kind in a r; do
            status=0
            "$AREA_INSTALL" -l "$kind" "$PWD/stage/share/doc" "sys/doc/$kind$i" 2>>race.err || status=$?
            [ "$status" -eq 0 ] || [ "$status" -eq 71 ] || { echo "$kind: status $status"; return 1; }
        done
    done
    stop_area_racer
    echo "race: $(cat racer.out)"
    local made=0 link text
    for link in sys/doc/*; do
        text=$(readlink "$link")
        case $text in
        "$PWD/stage/share/doc" | ../../stage/share/doc) made=$((made + 1)) ;;
        *) echo "$link -> $text"; return 1 ;;
        esac
    done
    echo "made: $made"
    grep -v -e "$REFUSED" -e 'Resource temporarily unavailable' -e 'No such file' race.err || true
    victim_untouched
}

@test "-l a and -l r while the account keeps exchanging the source with its link to a system place never make a link that leads there" {
    scenario racing_source 150
}
