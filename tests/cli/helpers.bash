# Shared set-up for the command-line tests: every test runs in a fresh temporary directory and
# calls the built programs by their full paths, $DAEMON and $INSTALL (set by ctest).

setup() {
    : "${DAEMON:?run through ctest, or set DAEMON and INSTALL to the built binaries}"
    : "${INSTALL:?run through ctest, or set DAEMON and INSTALL to the built binaries}"
    TEST_DIR=$(mktemp -d "${BATS_TMPDIR:-/tmp}/cli.XXXXXX")
    cd "$TEST_DIR" || return 1
    if declare -F local_setup >/dev/null; then local_setup; fi
}

teardown() {
    if declare -F local_teardown >/dev/null; then local_teardown; fi
    cd / && rm -rf "$TEST_DIR"
}

# True when the tests run as root (CI does); tests that need root skip otherwise.
need_root() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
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
