#!/usr/bin/env bats
# Owner and group names from the account files of a directory (-N): what the files say wins over
# the machine's own accounts, and only well-formed lines count.
load helpers
load private_area

local_setup() {
    printf 'the source\n' > src
    mkdir db
    # Ids that this machine gives no account, and names that it has (root, daemon) or lacks; a
    # group of 150 members still fits one line of 1022 bytes.
    members=$(for i in $(seq 1 150); do printf 'm%d,' "$i"; done)
    {
        echo '# group(5) of a staging tree'
        echo 'wheel:*:4000:root,toor'
        echo "staff:*:4001:${members%,}"
        echo 'root:*:4002:'
        echo "long:*:4003:$(printf 'x%.0s' $(seq 1 1020))"
        echo 'after:*:4004:'
        echo 'wide:*:4294967296:'
        echo 'staff:*:4099:'
        echo 'unchanged:*:4294967295:'
        echo 'late:*:4294967295:'
        echo 'late:*:4006:'
    } > db/group
    {
        echo '# master.passwd(5) of a staging tree'
        echo 'root:$6$salt$hash:4100:4002::0:0:Charlie &:/root:/bin/sh'
        echo 'builder:*:4101:4001:staff:0:0:Build User:/home/builder:/bin/sh'
        echo 'nine:*:4102:4001::0:0:Nine:/home/nine'
        echo 'eleven:*:4103:4001::0:0:Eleven:/home/eleven:/bin/sh:extra'
        echo 'twelve:*:4104:4001::0:0:Twelve:/home/twelve:/bin/sh:x:y'
        echo ' #spaced:*:4105:4001::0:0::/:/bin/sh'
        echo 'builder:*:4199:4001::0:0:Second:/:/bin/sh'
        echo 'unchanged:*:4294967295:4001::0:0::/:/bin/sh'
        echo 'late:*:4294967295:4001::0:0::/:/bin/sh'
        echo 'late:*:4106:4001::0:0::/:/bin/sh'
    } > db/master.passwd
}

owner_and_group() { stat -c '%u %g' "$1"; }

local_teardown() {
    remove_private_area
}

@test "owner and group names resolve from the files, not from the machine's accounts" {
    need_root
    run "$INSTALL" -N db -o root -g wheel src installed
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [ "$(owner_and_group installed)" = "4100 4000" ]
    run "$INSTALL" -N db -o builder -g staff src second
    [ "$status" -eq 0 ]
    [ "$(owner_and_group second)" = "4101 4001" ]
}

@test "a name the machine knows but the files lack is unknown, and digits still read as an id" {
    getent passwd daemon >/dev/null || skip "no daemon account here"
    run "$INSTALL" -N db -o daemon src installed
    [ "$status" -eq 1 ]
    [ "$output" = "$INSTALL_NAME: unknown user daemon" ]
    run "$INSTALL" -N db -g daemon src installed
    [ "$status" -eq 1 ]
    [ "$output" = "$INSTALL_NAME: unknown group daemon" ]
    [ ! -e installed ]
    need_root
    run "$INSTALL" -N db -o 4321 -g 4322 src installed
    [ "$status" -eq 0 ]
    [ "$(owner_and_group installed)" = "4321 4322" ]
}

@test "only well-formed lines count: ten or eleven fields, short lines, ids of 32 bits" {
    need_root
    for user in nine twelve '#spaced'; do
        run "$INSTALL" -N db -o "$user" src installed
        [ "$status" -eq 1 ] || { echo "$user: $output"; false; }
        [ "$output" = "$INSTALL_NAME: unknown user $user" ]
    done
    run "$INSTALL" -N db -o eleven src installed
    [ "$status" -eq 0 ]
    [ "$(stat -c %u installed)" = 4103 ]
    run "$INSTALL" -N db -o ' #spaced' src spaced
    [ "$(stat -c %u spaced)" = 4105 ]
    for group in long wide '# group(5) of a staging tree'; do
        run "$INSTALL" -N db -g "$group" src installed
        [ "$status" -eq 1 ] || { echo "$group: $output"; false; }
        [ "$output" = "$INSTALL_NAME: unknown group $group" ]
    done
    # The line after an over-long one is read, and of two lines of one name the first wins.
    run "$INSTALL" -N db -o builder -g after src both
    [ "$status" -eq 0 ]
    [ "$(owner_and_group both)" = "4101 4004" ]
}

@test "a line with the id that means unchanged is skipped, and a later line may give the name" {
    need_root
    run "$INSTALL" -N db -o unchanged src installed
    [ "$status" -eq 1 ]
    [ "$output" = "$INSTALL_NAME: unknown user unchanged" ]
    run "$INSTALL" -N db -g unchanged src installed
    [ "$status" -eq 1 ]
    [ "$output" = "$INSTALL_NAME: unknown group unchanged" ]
    [ ! -e installed ]
    "$INSTALL" -N db -o late -g late src installed
    [ "$(owner_and_group installed)" = "4106 4006" ]
}

@test "a later -N replaces the databases of an earlier one" {
    need_root
    mkdir other
    echo 'wheel:*:5000:' > other/group
    echo 'root:*:5100:5000::0:0::/:/bin/sh' > other/master.passwd
    run "$INSTALL" -N db -N other -o root -g wheel src installed
    [ "$status" -eq 0 ]
    [ "$(owner_and_group installed)" = "5100 5000" ]
}

@test "a directory without one of the files fails with 71 after naming the file" {
    mkdir partial
    cp db/group partial/
    run "$INSTALL" -N partial -o root src installed
    [ "$status" -eq 71 ]
    [ "${lines[0]}" = "$INSTALL_NAME: Can't open \`partial/master.passwd': No such file or directory" ]
    [[ "${lines[1]}" == "$INSTALL_NAME: Unable to use user and group databases in \`partial'"* ]]
    run "$INSTALL" -N nowhere src installed
    [ "$status" -eq 71 ]
    [ "${lines[0]}" = "$INSTALL_NAME: Can't open \`nowhere/group': No such file or directory" ]
    [ "${#lines[@]}" -eq 2 ]
    [ ! -e installed ]
}

@test "a FIFO or a directory in place of either file is refused at once with 71, naming the file" {
    for file in group master.passwd; do
        for kind in fifo directory; do
            rm -rf odd_db installed
            cp -r db odd_db
            rm "odd_db/$file"
            if [ "$kind" = fifo ]; then
                mkfifo "odd_db/$file"
                reason="Wrong medium type"
            else
                mkdir "odd_db/$file"
                reason="Is a directory"
            fi
            run timeout "$(time_limit 10)" "$INSTALL" -N odd_db -o root -g wheel src installed
            [ "$status" -eq 71 ] || { echo "$file $kind: $status $output"; false; }
            [ "${lines[0]}" = "$INSTALL_NAME: Can't open \`odd_db/$file': $reason" ]
            [ "${lines[1]}" = "$INSTALL_NAME: Unable to use user and group databases in \`odd_db': $reason" ]
            [ ! -e installed ]
        done
    done
}

@test "an account file of more than 64 MiB is refused as too large, and one of 64 MiB is read" {
    for file in group master.passwd; do
        rm -rf "big_$file"
        cp -r db "big_$file"
        truncate -s $((64 * 1024 * 1024 + 1)) "big_$file/$file"
        run "$INSTALL" -N "big_$file" -o root -g wheel src installed
        [ "$status" -eq 71 ]
        [ "${lines[0]}" = "$INSTALL_NAME: Can't open \`big_$file/$file': File too large" ]
        [ ! -e installed ]
    done
    need_root
    for file in group master.passwd; do
        # The accounts, then holes up to the size: the names are found in the first lines.
        cp "db/$file" "big_$file/$file"
        truncate -s 64M "big_$file/$file"
        run "$INSTALL" -N "big_$file" -o root -g wheel src installed
        [ "$status" -eq 0 ] || { echo "$file: $output"; false; }
        [ "$(owner_and_group installed)" = "4100 4000" ]
        rm installed
    done
}

@test "account files reached through links of the user's own, relative or absolute, are read" {
    need_root
    mkdir linked
    ln -s ../db/group linked/group
    ln -s "$PWD/db/master.passwd" linked/master.passwd
    run "$INSTALL" -N linked -o builder -g staff src installed
    [ "$status" -eq 0 ]
    [ "$(owner_and_group installed)" = "4101 4001" ]
}

@test "-d directories and the log take their owner and group from the files" {
    need_root
    run "$INSTALL" -d -N db -o builder -g staff -M log made/dir
    [ "$status" -eq 0 ]
    [ "$(owner_and_group made/dir)" = "4101 4001" ]
    [ "$(cat log)" = "./made/dir type=dir uname=builder gname=staff mode=0755" ]
}

@test "with -U the names are not looked up, in the files or anywhere" {
    run "$INSTALL" -U -N db -o nobody-at-all -g none-either src installed
    [ "$status" -eq 0 ]
    [ "$(owner_and_group installed)" = "$(id -u) $(id -g)" ]
}

# Root stages with the account files of a build account's tree (nobody's): nobody's links to
# root's files or to a device, a device node, and a sparse file of terabytes under the files'
# names are refused at once; nobody's own files, and its links to them, are read.
staged_accounts() {
    mkdir -m 700 vault
    printf 'wheel:*:7000:\n' >vault/group
    printf 'root:*:7100:7000::0:0::/:/bin/sh\n' >vault/master.passwd
    mknod -m 666 zero c 1 5
    mkdir staging
    chown nobody:nogroup staging
    printf 'the source\n' >src
    as_nobody sh -c 'cd staging && mkdir own && printf "wheel:*:4000:\n" >own/group &&
        printf "root:*:4100:4000::0:0::/:/bin/sh\n" >own/master.passwd' 2>&1
    local file planted out status reason
    for file in group master.passwd; do
        for planted in root-link device-link device sparse; do
            rm -rf staging/db
            as_nobody cp -r staging/own staging/db
            rm -f "staging/db/$file"
            case $planted in
            root-link) as_nobody ln -s "$PWD/vault/$file" "staging/db/$file" ;;
            device-link) as_nobody ln -s "$PWD/zero" "staging/db/$file" ;;
            device) mknod "staging/db/$file" c 1 5 ;;
            sparse) as_nobody truncate -s 8T "staging/db/$file" ;;
            esac
            status=0
            out=$(timeout "$(time_limit 20)" "$AREA_INSTALL" -N staging/db -o root -g wheel src installed 2>&1) || status=$?
            [ "$status" -eq 71 ] || { echo "$file $planted: $status $out"; return 1; }
            case $planted in
            *-link) reason="Symbolic link not followed: *" ;;
            device) reason="Wrong medium type" ;;
            sparse) reason="File too large" ;;
            esac
            # shellcheck disable=SC2053
            [[ "${out%%$'\n'*}" == "$INSTALL_NAME: Can't open \`staging/db/$file': "$reason ]] || { echo "$file $planted: $out"; return 1; }
            [ ! -e installed ]
        done
    done
    # The build account's own files, and its own links to them.
    as_nobody mkdir staging/links
    as_nobody ln -s ../own/group staging/links/group
    as_nobody ln -s ../own/master.passwd staging/links/master.passwd
    for dir in own links; do
        "$AREA_INSTALL" -N "staging/$dir" -o root -g wheel src installed
        [ "$(stat -c '%u %g' installed)" = "4100 4000" ]
        rm installed
    done
}

@test "root never reads another account's account files through that account's links, a device or a sparse file of terabytes" {
    need_root
    make_private_area
    run in_private_area staged_accounts
    echo "$output"
    [ "$status" -eq 0 ]
}
