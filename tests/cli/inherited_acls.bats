#!/usr/bin/env bats
# What root makes in a tree another account can change, under a default ACL that account set on
# its own directory: every directory and file, the temporary and the log of the installer, the
# output and pid files of the supervisor, keeps nothing of that ACL and has exactly its mode, so
# that the account cannot write it (checked by the account trying, and by getfacl). A default ACL
# that root, or the user on the user's own tree, set where only they can change it is inherited as
# the kernel gives it. Each scenario runs in a private area, on a tmpfs of its own that keeps ACLs.
load helpers
load private_area

local_setup() {
    need_root
    command -v setfacl >/dev/null || skip "needs setfacl and getfacl (the acl package)"
    make_private_area
}

local_teardown() {
    remove_private_area
}

# The account's staging tree with the attack's default ACL, and a source everyone may read.
acl_stage() {
    umask 022
    printf 'payload\n' >src
    mkdir stage
    chown nobody:nogroup stage
    as_nobody setfacl -m d:u:nobody:rwx,d:m:rwx stage
}

# The extended entries of each name (getfacl beyond the mode's own), one line per name: "name -"
# for a name without any.
acl_entries() {
    local name entries
    for name in "$@"; do
        entries=$(getfacl --omit-header --skip-base --numeric "$name" | grep -v '^$' | tr '\n' ' ')
        echo "$name ${entries:--}"
    done
}

# True when the account can write nothing of root's below the stage: no file it may append to,
# no directory it may make a name in.
account_writes_none_of() {
    local name
    for name in "$@"; do
        if [ -d "$name" ]; then
            ! as_nobody touch "$name/by-the-account" 2>/dev/null || { echo "$name: writable"; return 1; }
        else
            ! as_nobody sh -c 'echo by-the-account >>"$1"' sh "$name" 2>/dev/null ||
                { echo "$name: writable"; return 1; }
        fi
    done
}

installs_in_the_accounts_tree() {
    acl_stage
    "$AREA_INSTALL" -d -m 2775 stage/R
    "$AREA_INSTALL" -m 664 src stage/R/file
    "$AREA_INSTALL" -m 664 src stage/file
    # Every directory made on the way, the operand's parents too.
    "$AREA_INSTALL" -d stage/a/b/c
    "$AREA_INSTALL" -d -m 0700 -M stage/install.log stage/logged
    local made="stage/R stage/R/file stage/file stage/a stage/a/b stage/a/b/c stage/install.log"
    # shellcheck disable=SC2086
    [ "$(acl_entries $made)" = "$(printf '%s -\n' $made)" ]
    # shellcheck disable=SC2086
    [ "$(stat -c '%a %U' $made | tr '\n' ' ')" = "2775 root 664 root 664 root 755 root 755 root 755 root 644 root " ]
    # shellcheck disable=SC2086
    account_writes_none_of $made
    # The account cannot rename root's link inside root's directory either.
    "$AREA_INSTALL" -l s ../file stage/R/link
    ! as_nobody mv stage/R/link stage/R/moved 2>/dev/null
    [ -L stage/R/link ]
    [ "$(ls -A stage/R | tr '\n' ' ')" = "file link " ]
}

@test "root's -d -m 2775, -m 664 file and log in an account's tree with its default ACL are not the account's to write" {
    AREA_FUNCTIONS="acl_stage acl_entries account_writes_none_of" run in_private_area \
        installs_in_the_accounts_tree
    echo "$output"
    [ "$status" -eq 0 ]
}

supervises_in_the_accounts_tree() {
    acl_stage
    "$AREA_DAEMON" -f -o stage/out.log -p stage/child.pid -P stage/super.pid \
        sh -c 'echo line; while [ ! -e go ]; do sleep 0.02; done'
    wait_until grep -q line stage/out.log
    wait_until test -s stage/child.pid
    local made="stage/out.log stage/child.pid stage/super.pid"
    # shellcheck disable=SC2086
    [ "$(acl_entries $made)" = "$(printf '%s -\n' $made)" ]
    # shellcheck disable=SC2086
    [ "$(stat -c '%a %U' $made | tr '\n' ' ')" = "600 root 600 root 600 root " ]
    # shellcheck disable=SC2086
    account_writes_none_of $made
    touch go
    wait_until test ! -e stage/super.pid
}

@test "root's supervisor in an account's tree with its default ACL makes output and pid files the account cannot write" {
    AREA_FUNCTIONS="acl_stage acl_entries account_writes_none_of" run in_private_area \
        supervises_in_the_accounts_tree
    echo "$output"
    [ "$status" -eq 0 ]
}

# Root's default ACL on root's own directory, and the account's on the account's own tree for the
# account's own run: both are what their owners chose, and the kernel's inheritance stands.
chosen_default_acls() {
    umask 022
    printf 'payload\n' >src
    mkdir -m 755 shared
    setfacl -m d:u:nobody:rwx,d:m:rwx shared
    "$AREA_INSTALL" -d -m 2775 shared/R
    "$AREA_INSTALL" -m 664 src shared/R/file
    "$AREA_INSTALL" -d -M shared/install.log shared/logged
    "$AREA_DAEMON" -f -o shared/out.log echo line
    wait_until grep -q line shared/out.log
    local name
    for name in shared/R shared/R/file shared/install.log shared/out.log; do
        acl_entries "$name" | grep -q 'user:65534:rwx' || { acl_entries "$name"; return 1; }
    done
    # As the kernel gives it: the mode's group bits are the mask, and the account writes where
    # root's mode lets the mask write.
    as_nobody sh -c 'echo by-the-account >>shared/R/file'
    as_nobody touch shared/R/by-the-account
    as_nobody sh -c 'echo by-the-account >>shared/install.log'
    ! as_nobody sh -c 'echo by-the-account >>shared/out.log' 2>/dev/null

    mkdir home
    chown nobody:nogroup home
    as_nobody setfacl -m d:g:nogroup:rwx,d:m:rwx home
    as_nobody "$AREA_INSTALL" -d -m 2770 home/D
    as_nobody "$AREA_INSTALL" -m 660 src home/D/file
    for name in home/D home/D/file; do
        acl_entries "$name" | grep -q 'group:65534:rwx' || { acl_entries "$name"; return 1; }
    done
}

@test "a default ACL that root or the user set where only they can change it is inherited as the kernel gives it" {
    AREA_FUNCTIONS="acl_entries" run in_private_area chosen_default_acls
    echo "$output"
    [ "$status" -eq 0 ]
}

takes_over_the_accounts_directory() {
    acl_stage
    as_nobody mkdir stage/R stage/kept
    as_nobody setfacl -m u:nobody:rwx,m:rwx stage/R stage/kept
    "$AREA_INSTALL" -d -o root -g root -m 2775 stage/R
    [ "$(acl_entries stage/R)" = "stage/R -" ]
    [ "$(stat -c '%a %U %G' stage/R)" = "2775 root root" ]
    account_writes_none_of stage/R
    # Without -o the directory stays the account's, with what the account chose.
    "$AREA_INSTALL" -d -g root -m 2775 stage/kept
    acl_entries stage/kept | grep -q 'user:65534:rwx'
    [ "$(stat -c '%U' stage/kept)" = nobody ]
}

@test "a directory of the account that -d -o gives to root loses the ACLs the account set on it" {
    AREA_FUNCTIONS="acl_stage acl_entries account_writes_none_of" run in_private_area \
        takes_over_the_accounts_directory
    echo "$output"
    [ "$status" -eq 0 ]
}
