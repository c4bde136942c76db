#!/usr/bin/env bats
# Both programs where newer system calls are missing (a kernel before 6.6 has no fchmodat2, one
# before 5.6 no openat2) or refused by a container's system call filter that does not know them
# (EPERM): every run works as it does with them, by the ways around them.
load helpers

local_setup() {
    : "${WITHOUT_CALLS:?run through ctest, or set WITHOUT_CALLS to the built helper}"
    printf 'the source\n' > src
    mkdir -m 755 root_dir
    ln -s root_dir link_to_dir
}

# without ERROR CALLS COMMAND...: COMMAND with each of the comma-separated CALLS failing with ERROR.
without() { "$WITHOUT_CALLS" "$@"; }

@test "directories, files and pid files come out the same without openat2 or fchmodat2" {
    for row in "ENOSYS fchmodat2" "EPERM fchmodat2" "ENOSYS openat2" "EPERM openat2" \
        "EPERM openat2,fchmodat2"; do
        set -- $row
        rm -rf made out.pid out.log root_dir/* log
        # -d makes a new directory and changes an existing one, through the descriptor.
        run without "$1" "$2" "$INSTALL" -d -m 0751 made made/sub
        [ "$status" -eq 0 ] || { echo "$row: $output"; false; }
        run without "$1" "$2" "$INSTALL" -d -m 0705 made
        [ "$status" -eq 0 ] || { echo "$row: $output"; false; }
        [ "$(stat -c %a made made/sub)" = "705
751" ] || { echo "$row"; stat -c %a made made/sub; false; }
        # A file through a link of ours on the way, and the log beside it.
        run without "$1" "$2" "$INSTALL" -m 0640 -M log src link_to_dir/installed
        [ "$status" -eq 0 ] || { echo "$row: $output"; false; }
        [ "$(cat root_dir/installed)" = "the source" ]
        [ "$(stat -c %a root_dir/installed)" = 640 ]
        grep -q installed log
        [ -z "$(ls -A root_dir | grep '^INS@')" ]
        # The supervisor's pid file and output file, both resolved under the rule for links.
        run without "$1" "$2" "$DAEMON" -P out.pid -o out.log echo relayed
        [ "$status" -eq 0 ] || { echo "$row: $output"; false; }
        wait_until test -s out.log
        [ "$(cat out.log)" = relayed ] || { echo "$row"; cat out.log; false; }
        # The supervisor removes its pid file as it ends: none outlives the case.
        wait_until test ! -e out.pid
    done
}
