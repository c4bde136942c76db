#!/usr/bin/env bats
# Both programs started with standard input, output or error closed: the closed ones are on the
# null device before anything is opened, so that no file of the program takes their numbers.
load helpers
load startup_helpers

local_teardown() {
    kill_tracked
}

# with_closed "FDS" COMMAND [ARG...]: runs the command with the descriptors FDS (of 0 1 2) closed,
# and descriptor 3 (the test runner's) too.
with_closed() {
    local fds=$1 fd
    shift
    (
        exec 3>&-
        for fd in $fds; do eval "exec $fd>&-"; done
        exec "$@"
    )
}

# Where descriptor $2 of process $1 leads.
fd_target() {
    readlink "/proc/$1/fd/$2"
}

@test "a stream closed at the start is the null device for daemon and never one of its files" {
    local options fds sup child fd target name
    for options in "-f -P s.pid -p c.pid -o out.log" "-P s.pid -p c.pid -o out.log" \
        "-f -P s.pid -p c.pid" "-P s.pid -p c.pid"; do
        for fds in 0 1 2 "0 1 2"; do
            name="$options, closed: $fds"
            rm -f s.pid c.pid out.log
            # shellcheck disable=SC2086
            with_closed "$fds" "$DAEMON" $options sh -c 'echo out; echo err >&2; exec sleep 60'
            wait_until eval 'has_pid s.pid && has_pid c.pid'
            sup=$(cat s.pid)
            child=$(cat c.pid)
            track "$sup"
            track "$child"
            # Each pid file holds its pid alone, and the child is the supervisor's.
            [ "$(wc -l <s.pid)" -eq 1 ] && [ "$(wc -l <c.pid)" -eq 1 ] || {
                echo "$name: s.pid '$(cat s.pid)', c.pid '$(cat c.pid)'"
                return 1
            }
            [ "$(awk '{print $4}' "/proc/$child/stat")" = "$sup" ]
            # The command's output reaches the file, all of it and nothing else.
            if [[ $options == *-o* ]]; then
                wait_until eval '[ "$(cat out.log)" = "$(printf "out\nerr")" ]' ||
                    { echo "$name: out.log '$(cat out.log)'"; return 1; }
            fi
            # The supervisor's standard streams: the null device where closed (everywhere with -f),
            # never a file of its own.
            for fd in 0 1 2; do
                target=$(fd_target "$sup" "$fd")
                case $target in
                "$TEST_DIR"/*) echo "$name: descriptor $fd is $target"; return 1 ;;
                esac
                if [[ $options == -f* || " $fds " == *" $fd "* ]]; then
                    [ "$target" = /dev/null ] || { echo "$name: descriptor $fd is $target"; return 1; }
                fi
            done
            kill -TERM "$sup"
            wait_until eval '[ ! -e s.pid ] && [ ! -e c.pid ]' ||
                { echo "$name: pid files left"; return 1; }
            wait_until gone "$sup"
        done
    done
}

@test "a stream closed at the start is the null device for install, and the metadata log gets its lines alone" {
    local fds
    echo content >source
    for fds in 0 1 2 "0 1 2"; do
        rm -f log target
        with_closed "$fds" "$INSTALL" -v -M log -m 0644 source target
        [ "$(cat target)" = content ]
        [ "$(wc -l <log)" -eq 1 ] || { echo "closed $fds: $(cat log)"; return 1; }
        grep -q '^\./.*target type=file ' log
    done
}

# The scenario, run in a mount namespace of its own: the null device hidden under an empty /dev.
WITHOUT_NULL='
mount -t tmpfs -o mode=0755 tmpfs /dev
status=0
"$@" <&- 2>err || status=$?
echo "$status" >status
'

@test "without a null device a program started with a stream closed ends at once with its start-up failure status" {
    need_root
    unshare --mount true 2>/dev/null || skip "no mount namespaces here"
    echo content >source
    unshare --mount --propagation private sh -c "$WITHOUT_NULL" sh "$DAEMON" -P s.pid true 3>&-
    [ "$(cat status)" = 1 ]
    [ "$(cat err)" = "$DAEMON_NAME: /dev/null: No such file or directory" ]
    [ ! -e s.pid ]
    unshare --mount --propagation private sh -c "$WITHOUT_NULL" sh "$INSTALL" source target 3>&-
    [ "$(cat status)" = 71 ]
    [ "$(cat err)" = "$INSTALL_NAME: /dev/null: No such file or directory" ]
    [ ! -e target ]
    # With every stream open the null device is not needed.
    unshare --mount --propagation private sh -c "${WITHOUT_NULL/<&-/}" sh "$INSTALL" source target
    [ "$(cat status)" = 0 ]
    [ "$(cat target)" = content ]
}
