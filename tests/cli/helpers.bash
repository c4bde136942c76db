# Shared set-up for the command-line tests: every test runs in a fresh temporary directory and
# calls the built programs by their full paths, $DAEMON and $INSTALL (set by ctest).

setup() {
    : "${DAEMON:?run through ctest, or set DAEMON and INSTALL to the built binaries}"
    : "${INSTALL:?run through ctest, or set DAEMON and INSTALL to the built binaries}"
    # The names the programs put in front of their messages: those of the files run
    # (sysutils-install and sysutils-daemon when installed).
    INSTALL_NAME=${INSTALL##*/}
    DAEMON_NAME=${DAEMON##*/}
    # The supervisor's process name (/proc/PID/comm): the kernel keeps 15 bytes of the file's name.
    DAEMON_COMM=${DAEMON_NAME:0:15}
    TEST_DIR=$(mktemp -d "${BATS_TMPDIR:-/tmp}/cli.XXXXXX")
    cd "$TEST_DIR" || return 1
    if declare -F local_setup >/dev/null; then local_setup; fi
}

teardown() {
    if declare -F local_teardown >/dev/null; then local_teardown; fi
    stop_racer
    release_private_accounts
    cd / && rm -rf "$TEST_DIR"
}

# True when the tests run as root (CI does); tests that need root skip otherwise.
need_root() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
}

# True when the test runs as root in a mount namespace of its own (run-bats gives one to every
# file it runs as root), where what the test mounts or makes is seen by no other process.
private_mounts() {
    [ "$(id -u)" -eq 0 ] && [ -n "${RUN_BATS_NAMESPACE:-}" ] &&
        [ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ]
}

# private_accounts: gives the test account files of its own, so that it can add accounts and
# groups (add_account, add_group) without changing the machine's: private copies of /etc/passwd,
# /etc/group, /etc/shadow and /etc/gshadow, bound over them in the test file's own mount namespace
# (run-bats gives one to every file it runs as root) and seen by no other process; the teardown
# unbinds them. Skips where there is no such namespace. Accounts made this way are named with the
# suite's prefix, sutest, which the check after `make check` looks for on the machine.
private_accounts() {
    private_mounts || skip "accounts are made only as root in a mount namespace of the tests' own"
    local f
    mkdir -p "$TEST_DIR/accounts"
    for f in passwd group shadow gshadow; do
        [ -e "/etc/$f" ] || continue
        cp -p "/etc/$f" "$TEST_DIR/accounts/$f"
        mount --bind "$TEST_DIR/accounts/$f" "/etc/$f"
        PRIVATE_ACCOUNTS="${PRIVATE_ACCOUNTS:-} /etc/$f"
    done
}

release_private_accounts() {
    local f
    for f in ${PRIVATE_ACCOUNTS:-}; do
        umount "$f" || umount -l "$f"
    done
    PRIVATE_ACCOUNTS=
}

# Prints an id from 61000 up that no account (user) or group (group) has: free_id user|group.
free_id() {
    local id=61000
    while getent "$([ "$1" = user ] && echo passwd || echo group)" "$id" >/dev/null; do
        id=$((id + 1))
    done
    echo "$id"
}

# add_group NAME [MEMBERS]: a group in the private account files (MEMBERS comma-separated).
add_group() {
    local gid
    gid=$(free_id group)
    printf '%s:x:%s:%s\n' "$1" "$gid" "${2-}" >>"$TEST_DIR/accounts/group"
    [ ! -e "$TEST_DIR/accounts/gshadow" ] ||
        printf '%s:!::%s\n' "$1" "${2-}" >>"$TEST_DIR/accounts/gshadow"
}

# add_account NAME GROUP HOME SHELL: an account with the primary group GROUP (a name) in the
# private account files, locked for logins.
add_account() {
    local uid gid
    uid=$(free_id user)
    gid=$(getent group "$2" | cut -d: -f3)
    printf '%s:x:%s:%s::%s:%s\n' "$1" "$uid" "$gid" "$3" "$4" >>"$TEST_DIR/accounts/passwd"
    [ ! -e "$TEST_DIR/accounts/shadow" ] ||
        printf '%s:!:20000:0:99999:7:::\n' "$1" >>"$TEST_DIR/accounts/shadow"
}

# Prints PATH without the directory of bats' own programs, which bats puts in front of it: a build
# started by a test (whose CMake looks bats up along PATH) finds bats where a user's does.
user_path() {
    local dir out=
    local IFS=:
    for dir in $PATH; do
        [ "$dir" = "${BATS_LIBEXEC:-}" ] || out=${out:+$out:}$dir
    done
    printf '%s\n' "$out"
}

# Prints the path of a copy of the program $1 for a test that runs it under another account. The
# build tree may lie where only its owner can pass (a checkout in a 0700 home), so the copy goes
# in a directory of the test's own that every account can enter; it keeps the program's name,
# which its messages show.
reachable_copy() {
    local dir="$TEST_DIR/programs"
    chmod a+x "$TEST_DIR"
    mkdir -p -m 0755 "$dir"
    cp "$1" "$dir/"
    chmod 0755 "$dir/${1##*/}"
    echo "$dir/${1##*/}"
}

# logged_name TEXT and logged_link TEXT print TEXT as the metadata log writes a name (octal
# escapes) and a link's text (C escapes), for the bytes that the path of a test directory may
# bring in: printable ASCII and the space (a TMPDIR with a space in its name). A test first calls
# encodable_path on the paths it will encode, which skips the test for a path with any other byte
# rather than give it a wrong expectation (not from a subshell, where a skip would be lost).
encodable_path() {
    local path
    for path in "$@"; do
        case $path in *[!\!-~\ ]* | *[\\#]*) skip "a path the test does not encode: $path" ;; esac
    done
}

logged_name() { printf '%s' "${1// /\\040}"; }

logged_link() { printf '%s' "${1// /\\s}"; }

# start_racer ARG...: starts the attacker's racing helper (swap_link) with ARG, its mode, names and
# limits, in the background as nobody, from a copy that nobody can reach wherever the build tree
# is; its output goes to racer.out. stop_racer ends it, and so does the teardown of a test that
# left it running.
start_racer() {
    : "${SWAP_LINK:?run through ctest, or set SWAP_LINK to the built racing helper}"
    local helper
    helper=$(reachable_copy "$SWAP_LINK")
    # A simple command, so that $! is the helper itself and not a subshell around it.
    ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$helper" "$@" >racer.out &
    RACER=$!
}

stop_racer() {
    [ -n "${RACER:-}" ] || return 0
    kill "$RACER" 2>/dev/null || true
    wait "$RACER" 2>/dev/null || true
    RACER=
}

# Prints the time limit of a wait of $1 seconds: three times as long under the sanitizers
# (SANITIZED=1, set by ctest for the sanitizer build), whose programs start and run slower.
time_limit() {
    if [ "${SANITIZED:-0}" = 1 ]; then echo $(($1 * 3)); else echo "$1"; fi
}

# wait_until [-t SECONDS] COMMAND [ARG...]
# Runs the command with its arguments every 20 ms until it succeeds, for at most SECONDS (whole
# seconds, 10 when not given, scaled by time_limit). Returns 0 once it has succeeded; when the
# time runs out, names the command on standard error and returns 1. A shell condition goes
# through eval, and its assignments stay set for the caller:
#     wait_until eval '[ "$(cat child.pid)" != "$first" ]'
wait_until() {
    # Names of their own, so that a condition run through eval reads the caller's variables.
    local wait_seconds=10 wait_now wait_deadline
    if [ "$1" = -t ]; then
        wait_seconds=$2
        shift 2
    fi
    wait_seconds=$(time_limit "$wait_seconds")
    # Microseconds from the clock, with the locale's decimal point taken out.
    wait_now=${EPOCHREALTIME//[!0-9]/}
    wait_deadline=$((wait_now + wait_seconds * 1000000))
    until "$@"; do
        wait_now=${EPOCHREALTIME//[!0-9]/}
        if [ "$wait_now" -ge "$wait_deadline" ]; then
            echo "timed out after $wait_seconds s waiting for: $*" >&2
            return 1
        fi
        sleep 0.02
    done
}

# alive PID: true while the process exists and has not ended; false for an empty or non-numeric
# PID. An ended process that its parent has not reaped yet (a zombie) counts as ended. Works for
# processes of any account, as it reads /proc rather than sending a signal.
alive() {
    local stat
    [[ $1 =~ ^[0-9]+$ ]] || return 1
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # The state is the first field after the command name, which ends at the last ")".
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# gone PID: the opposite of alive.
gone() {
    ! alive "$1"
}
