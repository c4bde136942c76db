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

# Prints the pid $1 and the pids of all its descendants, read from /proc before anything is killed
# (a killed parent's children are handed to another parent and could no longer be found).
family() {
    local child
    [[ $1 =~ ^[0-9]+$ ]] || return 0
    echo "$1"
    for child in $(pgrep -P "$1"); do
        family "$child"
    done
}

# Kills every tracked process with its whole family: its descendants, also those that started a
# session of their own, and its process group (a supervisor's group holds its command), then
# waits for each to go.
kill_tracked() {
    [ -f "$TEST_DIR/.tracked" ] || return 0
    local pid all=()
    while read -r pid; do
        all+=($(family "$pid"))
    done < "$TEST_DIR/.tracked"
    for pid in "${all[@]}"; do
        kill -KILL -- "-$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    done
    for pid in "${all[@]}"; do
        wait_until gone "$pid" || true
    done
}
