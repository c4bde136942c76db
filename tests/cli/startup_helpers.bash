# Helpers for the command-line tests of daemon's start-up: pid files and clean-up of the detached
# processes a test starts. The waits (wait_until, alive, gone) are in helpers.bash.

# True when the file exists and holds a pid and a newline.
has_pid() {
    [ -s "$1" ] && grep -qx '[0-9][0-9]*' "$1"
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
