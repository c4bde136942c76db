#!/usr/bin/env bats
# Owner and group names from the account files of a directory (-N): what the files say wins over
# the machine's own accounts, and only well-formed lines count.
load helpers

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

@test "a FIFO in place of either file holds nothing: it reads as a file without accounts" {
    for file in group master.passwd; do
        rm -rf fifo_db installed
        cp -r db fifo_db
        rm "fifo_db/$file"
        mkfifo "fifo_db/$file"
        run timeout "$(time_limit 10)" "$INSTALL" -N fifo_db -o root -g wheel src installed
        [ "$status" -eq 1 ]
        if [ "$file" = group ]; then
            [ "$output" = "$INSTALL_NAME: unknown group wheel" ]
        else
            [ "$output" = "$INSTALL_NAME: unknown user root" ]
        fi
        [ ! -e installed ]
    done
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
