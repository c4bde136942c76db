# A private area for tests that race names, make FIFOs and device nodes, or mount: a scenario runs
# as root in its own mount and pid namespaces, in a fresh tmpfs mounted on $PRIVATE_AREA (a
# directory under /tmp, which every account can reach whatever the checkout's and TMPDIR's modes
# are). Nothing it does is seen outside, and when it ends every process it started ends with it.
#
#   local_setup: make_private_area        (needs root; skips otherwise)
#   run in_private_area SCENARIO [ARG...] (SCENARIO: a function of the test file; the test file's
#                                          helpers it calls are named in $AREA_FUNCTIONS)
#   local_teardown: remove_private_area
#
# Inside, the scenario stops at the first failing command (its line and command are printed), and
# has the area as its working directory, bin/ in it holding copies of the programs that every
# account can run ($AREA_INSTALL, $AREA_DAEMON, $AREA_SWAP_LINK), and the functions below.

make_private_area() {
    need_root
    PRIVATE_AREA=$(mktemp -d /tmp/private-area.XXXXXX)
    chmod 755 "$PRIVATE_AREA"
    unshare -m -p -f --mount-proc --propagation private \
        sh -c 'mount -t tmpfs tmpfs "$1"' sh "$PRIVATE_AREA" 2>/dev/null ||
        skip "no private mount and pid namespaces with a tmpfs here"
}

remove_private_area() {
    [ -n "${PRIVATE_AREA:-}" ] && rm -rf "$PRIVATE_AREA"
    PRIVATE_AREA=
}

in_private_area() {
    export PRIVATE_AREA INSTALL DAEMON SWAP_LINK SANITIZED INSTALL_NAME DAEMON_NAME
    export -f as_nobody start_area_racer stop_area_racer wait_until time_limit alive gone "$1" \
        ${AREA_FUNCTIONS:-}
    unshare -m -p -f --mount-proc --kill-child --propagation private -- bash -c '
        set -eE
        # Not the output of the test runner: a detached process holding it would hold the run.
        exec 3>&-
        trap '\''echo "failed at line $LINENO: $BASH_COMMAND" >&2'\'' ERR
        mount -t tmpfs -o mode=0755 tmpfs "$PRIVATE_AREA"
        cd "$PRIVATE_AREA"
        mkdir -m 755 bin
        cp "$INSTALL" "bin/$INSTALL_NAME"
        cp "$DAEMON" "bin/$DAEMON_NAME"
        cp "${SWAP_LINK:?run through ctest, or set SWAP_LINK}" bin/swap_link
        chmod 755 bin/*
        AREA_INSTALL=$PWD/bin/$INSTALL_NAME AREA_DAEMON=$PWD/bin/$DAEMON_NAME AREA_SWAP_LINK=$PWD/bin/swap_link
        "$@"' area "$@"
}

# Runs a command as the attacker: nobody, with no groups.
as_nobody() {
    ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

# start_area_racer ARG...: the racing helper (swap_link ARG...) in the background as nobody,
# its counts in racer.out; stop_area_racer waits for it (it is bounded by its own limits).
start_area_racer() {
    # A simple command, so that $! is the helper itself and not a subshell around it.
    ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$AREA_SWAP_LINK" "$@" >"$PRIVATE_AREA/racer.out" &
    AREA_RACER=$!
}

stop_area_racer() {
    kill "$AREA_RACER" 2>/dev/null || true
    wait "$AREA_RACER" 2>/dev/null || true
}
