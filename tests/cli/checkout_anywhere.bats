#!/usr/bin/env bats
# The checkout may lie anywhere: a copy of it in a path with a space, a quote and non-ASCII bytes,
# below a directory only its owner may enter (as a checkout in a 0700 home is), builds with the
# README's command and passes the packaging tests and every test that runs a program under
# another account.
load helpers

SRC="$BATS_TEST_DIRNAME/../.."

@test "a copy of the checkout under a 0700 directory, in a path with a space, a quote and non-ASCII bytes, builds and passes its path-sensitive tests" {
    # One run is enough, and the packaging tests skip under the sanitizers.
    [ "${SANITIZED:-0}" != 1 ] || skip "runs with the release build"
    git -c safe.directory='*' -C "$SRC" rev-parse --git-dir >/dev/null 2>&1 ||
        skip "needs a git checkout"
    chmod a+x "$TEST_DIR"
    mkdir -m 0700 home
    # (CMake itself cannot build in a path with a double quote.)
    checkout="$TEST_DIR/home/it's a check out $(printf '\303\251\342\202\254')"
    mkdir "$checkout"
    # The files git tracks, as the working tree has them now: what a fresh clone holds, with the
    # changes being checked.
    (cd "$SRC" && git -c safe.directory='*' ls-files -z |
        xargs -0 tar --ignore-failed-read -cf - 2>/dev/null) | tar -C "$checkout" -xf -
    [ -f "$checkout/Makefile" ]
    # A checkout of its own, as a clone of these files would be, for the packaging tests' export.
    (cd "$checkout" && git init -q && git add -A &&
        git -c user.name=test -c user.email=test@example.org commit -q -m copy)
    # Temporary directories that other accounts can reach, in a path with a space (lintian cannot
    # unpack a package below a path that has non-ASCII bytes).
    tmp="$TEST_DIR/tmp dir"
    mkdir -m 1777 "$tmp"
    # The tests that care about the checkout's path: the packaging ones, and every one that runs a
    # program under another account.
    names=packaging
    for f in "$SRC"/tests/cli/*.bats; do
        if ! [ "$f" -ef "$BATS_TEST_FILENAME" ] &&
            grep -qwE 'setpriv|runuser|reachable_copy' "$f"; then
            names="$names|$(basename "$f" .bats)"
        fi
    done
    echo "tests: $names"
    # The build and the tests end well within the test's own time limit. The packages are there (the
    # tests run): DEPS=no leaves the package manager alone.
    run env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$(user_path)" TMPDIR="$tmp" timeout 800 \
        make -s --no-print-directory -C "$checkout" DEPS=no JOBS="$(nproc)" test T="^cli\.($names)\$"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *"100% tests passed"* ]]
}
