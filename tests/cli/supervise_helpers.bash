# Shared by the supervision tests: starting a supervisor that is reaped where its exit status can
# be read, and clean-up of every process a test started. The waits are in helpers.bash.

# Checks that the subreaper helper, built with the programs, is there ($SUBREAPER, set by ctest).
need_subreaper() {
    [ -x "${SUBREAPER:?run through ctest, or set SUBREAPER to the built subreaper helper}" ]
}

# Starts daemon with the given arguments under the subreaper, stderr into ./err, stdout into ./out;
# statuses of ended descendants go to ./status. The options must include -P sup.pid.
start_supervisor() {
    need_subreaper
    "$SUBREAPER" status "$DAEMON" "$@" </dev/null >out 2>err 3>&- &
    REAPER_PID=$!
    echo "$REAPER_PID" >>"$TEST_DIR/.reapers"
    wait_until test -s sup.pid
    SUP=$(cat sup.pid)
}

# Waits for the supervisor to end, at most ${1:-10} seconds (scaled by time_limit), and prints its
# exit status.
supervisor_status() {
    wait_until -t "${1:-10}" grep -qs "^$SUP " status
    awk -v p="$SUP" '$1 == p { print $2 }' status
}

# Ends whatever a test left running: the supervisor's process group (which holds its children)
# and the subreapers.
cleanup_supervisors() {
    local p
    if [ -s "$TEST_DIR/sup.pid" ]; then
        p=$(cat "$TEST_DIR/sup.pid")
        kill -KILL -- "-$p" 2>/dev/null || true
    fi
    if [ -f "$TEST_DIR/.reapers" ]; then
        while read -r p; do
            pkill -KILL -P "$p" 2>/dev/null || true
            kill -KILL "$p" 2>/dev/null || true
        done <"$TEST_DIR/.reapers"
    fi
}
