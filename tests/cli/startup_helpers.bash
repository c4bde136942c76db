# Helpers for the command-line tests of daemon's start-up: bounded polling and clean-up of the
# detached processes a test starts.

# Polls until the command succeeds, at most ~10 seconds (20 under the sanitizers).
wait_until() {
    local tries=500
    [ "${SANITIZED:-0}" = 1 ] && tries=1000
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.02
    done
}

# True when the file exists and holds a pid and a newline.
has_pid() {
    [ -s "$1" ] && grep -qx '[0-9][0-9]*' "$1"
}

# A process is gone once it has ended, reaped or not.
gone() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    [ "${stat%% *}" = Z ]
}

alive() {
    ! gone "$1"
}

# Remembers a pid for clean-up at the end of the test.
track() {
    echo "$1" >> "$TEST_DIR/.tracked"
}

# Kills every tracked process and waits for each to go.
kill_tracked() {
    [ -f "$TEST_DIR/.tracked" ] || return 0
    local pid
    while read -r pid; do
        kill -KILL "$pid" 2>/dev/null || true
    done < "$TEST_DIR/.tracked"
    while read -r pid; do
        wait_until gone "$pid" || true
    done < "$TEST_DIR/.tracked"
}
