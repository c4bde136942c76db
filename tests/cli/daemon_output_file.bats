#!/usr/bin/env bats
load helpers
load startup_helpers

@test "a new output file is created 0600 less the umask before the command starts" {
    for row in 022:600 077:600 0277:400; do
        rm -f out.log
        (umask "${row%%:*}" && "$DAEMON" -f -o out.log true 3>&-)
        [ "$(stat -c %a out.log)" = "${row##*:}" ] || { echo "umask ${row%%:*}"; return 1; }
    done
}

@test "an existing output file is never truncated and keeps its permission bits" {
    printf 'earlier line\n' > out.log
    chmod 640 out.log
    "$DAEMON" -f -o out.log true 3>&-
    [ "$(cat out.log)" = "earlier line" ]
    [ "$(stat -c %a out.log)" = 640 ]
}

@test "the command does not inherit the output file" {
    "$DAEMON" -f -o out.log sh -c 'ls -l /proc/$$/fd > "$0.tmp" && mv "$0.tmp" "$0"' \
        "$TEST_DIR/fds" 3>&-
    wait_until test -s fds
    ! grep -q out.log fds
}
