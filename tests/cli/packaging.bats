#!/usr/bin/env bats
# Installing and packaging, as a user and as a distribution do them: CMake's install rules, the
# Makefile's install targets, and the Debian source package built by dpkg-buildpackage as an
# ordinary user, linted and built again elsewhere. Everything is built from the checkout's sources
# into the file's own scratch directory; the build under test is not used.
load helpers

SRC="$BATS_TEST_DIRNAME/../.."

# The tree and the packages of the file, made once by setup_file below:
#   $PACKAGING/tree       a build tree of the programs alone (-DBUILD_TESTING=OFF)
#   $PACKAGING/one        the source package and its binary packages: dpkg-buildpackage -us -uc,
#                         DEB_BUILD_OPTIONS "nocheck parallel=1", umask 022, TZ=UTC, log build.log
#   $PACKAGING/other place/two   the binary packages again, from a second export at another path,
#                         with the tests, four jobs at a time, umask 002, another time zone
PACKAGING=$BATS_FILE_TMPDIR/packaging

# Why the file's tests cannot run here, or nothing.
why_not() {
    if [ "${SANITIZED:-0}" = 1 ]; then
        echo "runs once, with the release build"
    elif [ ! -d "$SRC/packaging/debian" ]; then
        echo "needs the checkout's packaging/debian"
    elif ! git -c safe.directory='*' -C "$SRC" rev-parse --git-dir >/dev/null 2>&1; then
        echo "needs a git checkout"
    fi
}

# Runs a command as an ordinary user: nobody when the tests run as root, else the caller; with a
# home and temporary files of its own, and none of the flags of a make that runs the tests.
as_builder() {
    local as=()
    [ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${as[@]}" env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$(user_path)" HOME="$PACKAGING/home" \
        TMPDIR="$PACKAGING/home" "$@"
}

# export_and_build DIR LOG OPTIONS...: exports the sources into DIR (with the release tarball),
# gives them to the builder and runs dpkg-buildpackage OPTIONS there, its output into LOG.
export_and_build() {
    local dir=$1 log=$2
    shift 2
    "$SRC/scripts/export-source" "$dir" --orig >/dev/null
    [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$dir"
    (cd "$dir"/sysutils-* && as_builder dpkg-buildpackage "$@") >"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        return 1
    }
}

# Hides GoogleTest and bats from what runs in this mount namespace of its own (EMPTY: a scratch
# directory to bind over them), and records that they are hidden (in the file HIDDEN).
hide_test_tools() {
    local empty=$1 hidden=$2 path
    mkdir -p "$empty/dir"
    : >"$empty/file"
    for path in /usr/include/gtest /usr/include/gmock /usr/src/googletest \
        /usr/lib/*/cmake/GTest /usr/lib/*/libgtest* /usr/lib/*/libgmock* /usr/bin/bats \
        /usr/libexec/bats-core /usr/lib/bats-core; do
        [ -e "$path" ] || continue
        if [ -d "$path" ]; then
            mount --bind "$empty/dir" "$path"
        else
            mount --bind "$empty/file" "$path"
        fi
    done
    [ ! -e /usr/include/gtest/gtest.h ] && ! bats --version >/dev/null 2>&1 && : >"$hidden"
}

# configure_tree SOURCE TREE: the programs' tree, configured without the tests.
configure_tree() {
    cmake -S "$1" -B "$2" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# The programs' tree, configured without the tests (as root with GoogleTest and bats hidden, in a
# mount namespace of its own), and built.
build_tree() {
    local tree=$PACKAGING/tree log=$PACKAGING/tree.log
    if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
        export -f hide_test_tools configure_tree
        unshare --mount --propagation private bash -c \
            'hide_test_tools "$1" "$2" && configure_tree "$3" "$4"' \
            configure "$PACKAGING/empty" "$PACKAGING/hidden" "$SRC" "$tree" >"$log" 2>&1
    else
        configure_tree "$SRC" "$tree" >"$log" 2>&1
    fi &&
        cmake --build "$tree" -j 4 >>"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        return 1
    }
}

setup_file() {
    [ -z "$(why_not)" ] || return 0
    mkdir -p "$PACKAGING/home"
    # The ordinary user reaches the scratch directory and writes its own builds.
    chmod a+x "$BATS_RUN_TMPDIR" "$BATS_FILE_TMPDIR" "$PACKAGING"
    [ "$(id -u)" -ne 0 ] || chown 65534:65534 "$PACKAGING/home"
    build_tree
    (umask 022 && TZ=UTC DEB_BUILD_OPTIONS="nocheck parallel=1" DEB_BUILD_PROFILES=nocheck \
        export_and_build "$PACKAGING/one" "$PACKAGING/one/build.log" -us -uc)
    mkdir -p "$PACKAGING/other place"
    chmod a+x "$PACKAGING/other place"
    (umask 002 && TZ=XYZ-9 DEB_BUILD_OPTIONS="parallel=4" \
        export_and_build "$PACKAGING/other place/two" "$PACKAGING/two.log" -us -uc -b)
}

local_setup() {
    local reason
    reason=$(why_not)
    [ -z "$reason" ] || skip "$reason"
    DEB=$(echo "$PACKAGING"/one/sysutils_*_*.deb)
    [ -f "$DEB" ]
}

# The files below directory $1, as relative paths with their permission bits, sorted.
tree() {
    (cd "$1" && find . -type f -printf '%m %P\n' | sort)
}

# Runs a target of the top-level Makefile on the file's own build tree.
run_make() {
    # The outer make's flags (a jobserver this make cannot reach) are not for this one.
    run env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$(user_path)" make -s --no-print-directory -C "$SRC" \
        BUILD="$PACKAGING/tree" DEPS=no "$@"
}

# The date that every file of the package carries: SOURCE_DATE_EPOCH when the build environment
# sets it, else that of the changelog's entry.
package_date() {
    local when=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$SRC/packaging/debian/changelog" -S Timestamp)}
    date -u -d "@$when" '+%Y-%m-%d %H:%M:%S'
}

@test "cmake --install into a scratch DESTDIR gives the programs as built, the pages under their installed names and the examples" {
    DESTDIR="$TEST_DIR/root" run cmake --install "$PACKAGING/tree" --prefix /usr
    [ "$status" -eq 0 ]
    diff <(tree root/usr) - <<'EOF'
644 share/doc/sysutils/examples/example.init
644 share/doc/sysutils/examples/example.logrotate
644 share/doc/sysutils/examples/example.service
644 share/man/man1/sysutils-install.1
644 share/man/man8/sysutils-daemon.8
755 bin/sysutils-install
755 sbin/sysutils-daemon
EOF
    [ "$(find root -type f | wc -l)" -eq 7 ]
    # Not stripped: a distribution keeps the debugging information apart.
    cmp "$PACKAGING/tree/install" root/usr/bin/sysutils-install
    cmp "$PACKAGING/tree/daemon" root/usr/sbin/sysutils-daemon
    # Each page carries its installed name, and mentions the plain one only in the usage texts
    # it quotes.
    MANWIDTH=80 run man -l root/usr/share/man/man1/sysutils-install.1
    [[ "${lines[0]}" == "SYSUTILS-INSTALL(1)"* ]]
    [[ "$output" == *"sysutils-install - put files"* ]]
    [[ "$output" == *"sysutils-install [-bCcpSsUv]"* ]]
    MANWIDTH=80 run man -l root/usr/share/man/man8/sysutils-daemon.8
    [[ "${lines[0]}" == "SYSUTILS-DAEMON(8)"* ]]
    [[ "$output" == *"sysutils-daemon [-cfHrS]"* ]]
    grep -q '^ExecStart=/usr/sbin/sysutils-daemon ' root/usr/share/doc/sysutils/examples/example.service
}

@test "a tree configured without the tests builds both programs with GoogleTest and bats hidden" {
    [ "$(id -u)" -eq 0 ] || skip "hiding GoogleTest and bats needs root"
    # The tree was configured where neither could be found.
    [ -e "$PACKAGING/hidden" ]
    grep -q '^BUILD_TESTING:BOOL=OFF$' "$PACKAGING/tree/CMakeCache.txt"
    [ -x "$PACKAGING/tree/daemon" ]
    [ -x "$PACKAGING/tree/install" ]
    # No test was defined, and no test program built.
    [ ! -e "$PACKAGING/tree/tests/unit_tests" ]
    (cd "$PACKAGING/tree" && ctest -N) | grep -qx 'Total Tests: 0'
}

@test "make install with DESTDIR and PREFIX puts the prefixed files there, the programs stripped" {
    run_make install-only DESTDIR="$TEST_DIR/root" PREFIX=/opt/su
    [ "$status" -eq 0 ]
    diff <(tree root/opt/su) - <<'EOF'
644 share/doc/sysutils/examples/example.init
644 share/doc/sysutils/examples/example.logrotate
644 share/doc/sysutils/examples/example.service
644 share/man/man1/sysutils-install.1
644 share/man/man8/sysutils-daemon.8
755 bin/sysutils-install
755 sbin/sysutils-daemon
EOF
    [ "$(find root -type f | wc -l)" -eq 7 ]
    # The programs are the built ones, stripped of their symbols and debugging information; the
    # build keeps its own.
    for f in bin/sysutils-install:install sbin/sysutils-daemon:daemon; do
        strip --strip-unneeded --remove-section=.comment --remove-section=.note \
            -o expected "$PACKAGING/tree/${f#*:}"
        cmp expected "root/opt/su/${f%:*}"
        ! readelf -S "root/opt/su/${f%:*}" | grep -qE '\.debug_|\.symtab'
        readelf -S "$PACKAGING/tree/${f#*:}" | grep -q '\.symtab'
    done
}

@test "an empty PROGRAM_PREFIX installs the plain names, and make uninstall removes them all" {
    run_make install-only DESTDIR="$TEST_DIR/root" PROGRAM_PREFIX= BINDIR=/b SBINDIR=/sb MANDIR=/m \
        STRIP=
    [ "$status" -eq 0 ]
    diff <(tree root) - <<'EOF'
644 m/man1/install.1
644 m/man8/daemon.8
644 usr/local/share/doc/sysutils/examples/example.init
644 usr/local/share/doc/sysutils/examples/example.logrotate
644 usr/local/share/doc/sysutils/examples/example.service
755 b/install
755 sb/daemon
EOF
    # STRIP= installs the programs as built; the pages and recipes say the plain names.
    cmp "$PACKAGING/tree/install" root/b/install
    cmp "$SRC/man/install.1" root/m/man1/install.1
    cmp "$SRC/man/daemon.8" root/m/man8/daemon.8
    grep -q '^ExecStart=/usr/sbin/daemon ' root/usr/local/share/doc/sysutils/examples/example.service
    run_make uninstall DESTDIR="$TEST_DIR/root" PROGRAM_PREFIX= BINDIR=/b SBINDIR=/sb MANDIR=/m
    [ "$status" -eq 0 ]
    [ -z "$(find root -type f)" ]
}

@test "make install refuses to replace a file that a Debian package owns, and copies nothing" {
    # A stand-in for dpkg-query that says another package owns every path, and a target tree with no
    # DESTDIR (as for a real installation) that lives in the test's directory.
    mkdir fakebin bin sbin
    printf '#!/bin/sh\n[ "$1" = -S ] && echo "other-package: $2"\n' >fakebin/dpkg-query
    chmod +x fakebin/dpkg-query
    echo original >bin/install
    PATH="$TEST_DIR/fakebin:$PATH" run_make install-only PROGRAM_PREFIX= PREFIX="$TEST_DIR" \
        BINDIR="$TEST_DIR/bin" SBINDIR="$TEST_DIR/sbin" MANDIR="$TEST_DIR/man"
    [ "$status" -ne 0 ]
    [[ "$output" == *"belongs to the Debian package other-package"* ]]
    [ "$(cat bin/install)" = original ]
    [ -z "$(ls sbin)" ]
    [ ! -e man ]
    [ ! -e share ]
    PATH="$TEST_DIR/fakebin:$PATH" run_make uninstall PROGRAM_PREFIX= PREFIX="$TEST_DIR" \
        BINDIR="$TEST_DIR/bin" SBINDIR="$TEST_DIR/sbin" MANDIR="$TEST_DIR/man"
    [ "$status" -ne 0 ]
    [ "$(cat bin/install)" = original ]
}

@test "the package built by an ordinary user holds the prefixed files and depends on the libraries they load" {
    [ "$(dpkg-deb -f "$DEB" Package)" = sysutils ]
    [ "$(dpkg-deb -f "$DEB" Maintainer)" = "sysutils developers <sysutils@example.org>" ]
    diff <(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { print $1, $6 }' | sort) - <<'EOF'
-rw-r--r-- ./usr/share/doc/sysutils/README.md.gz
-rw-r--r-- ./usr/share/doc/sysutils/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/sysutils/changelog.gz
-rw-r--r-- ./usr/share/doc/sysutils/copyright
-rw-r--r-- ./usr/share/doc/sysutils/examples/example.init
-rw-r--r-- ./usr/share/doc/sysutils/examples/example.logrotate
-rw-r--r-- ./usr/share/doc/sysutils/examples/example.service
-rw-r--r-- ./usr/share/man/man1/sysutils-install.1.gz
-rw-r--r-- ./usr/share/man/man8/sysutils-daemon.8.gz
-rwxr-xr-x ./usr/bin/sysutils-install
-rwxr-xr-x ./usr/sbin/sysutils-daemon
EOF
    # The documentation is the user's: the README without the development notes, and the
    # project's changelog as the upstream one.
    dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/sysutils/README.md.gz | gzip -dc |
        cmp - "$SRC/README.md"
    ! grep -q '^## Building and testing' "$SRC/README.md"
    dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/sysutils/changelog.gz | gzip -dc |
        cmp - "$SRC/CHANGELOG.md"
    # The debugging information went into its own package.
    [ -f "$(echo "$PACKAGING"/one/sysutils-dbgsym_*_*.deb)" ]
    dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/man/man1/sysutils-install.1.gz | gzip -dc |
        grep -q '^\.TH SYSUTILS-INSTALL 1 '
    # The strip program of -s, and a receiver of what -S and -l send.
    [ "$(dpkg-deb -f "$DEB" Recommends)" = binutils ]
    [ "$(dpkg-deb -f "$DEB" Suggests)" = system-log-daemon ]
    [ "$(dpkg-deb -f "$DEB" Multi-Arch)" = foreign ]
    # The licence, in the machine-readable form, with the text of the LICENSE file.
    copyright=$(dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/sysutils/copyright)
    grep -qx 'License: Expat' <<<"$copyright"
    grep -qx 'Copyright: 2026 The daemon and install authors' <<<"$copyright"
    diff <(sed -n '/^Permission/,$p' "$SRC/LICENSE") \
         <(sed -n '/^ Permission/,$p' <<<"$copyright" | sed -e 's/^ //' -e 's/^\.$//')
    depends=$(dpkg-deb -f "$DEB" Depends)
    echo "Depends: $depends"
    mkdir root
    dpkg-deb -x "$DEB" root
    # Every library that a program loads is there through the package that provides it ...
    for lib in $(objdump -p root/usr/sbin/sysutils-daemon root/usr/bin/sysutils-install |
        awk '$1 == "NEEDED" { print $2 }' | sort -u); do
        path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib { print $NF; exit }')
        [ -n "$path" ]
        pkg=$({ dpkg-query -S "$path" || dpkg-query -S "$(readlink -f "$path")"; } 2>/dev/null |
              sed 's/:.*//' | head -n 1)
        echo "$lib -> $pkg"
        [[ ", $depends" == *", $pkg "* || ", $depends," == *", $pkg,"* ]]
    done
    # ... and the installer's digests come from Nettle, which it loads by name.
    ! objdump -p root/usr/bin/sysutils-install | grep -q 'NEEDED *libnettle'
    [[ "$depends" == *"libnettle8 (>= "* && "$depends" != *libmd* ]]
}

@test "DEB_MAINTAINER sets the package's Maintainer field" {
    DEB_MAINTAINER='Test Maintainer & Co <maintainer@example.org>' \
        run "$SRC/scripts/export-source" "$TEST_DIR/export"
    [ "$status" -eq 0 ]
    [ "$(grep '^Maintainer:' "$output/debian/control")" = \
        'Maintainer: Test Maintainer & Co <maintainer@example.org>' ]
}

@test "the package's upstream version is the CMake project's" {
    version=$(sed -n 's/^project(sysutils VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
    [ -n "$version" ]
    debian=$(dpkg-parsechangelog -l "$SRC/packaging/debian/changelog" -S Version)
    echo "CMake $version, changelog $debian"
    [ "${debian%-*}" = "$version" ]
    [ "$(dpkg-deb -f "$DEB" Version)" = "$debian" ]
}

@test "lintian finds no error and no warning in the source and binary packages, only tags that need a public release" {
    # Every level, the pedantic and experimental tags included; lintian's temporary files go to
    # a directory of the test's own.
    mkdir tmp
    TMPDIR="$TEST_DIR/tmp" run lintian --display-info --pedantic --display-experimental --tag-display-limit 0 \
        "$PACKAGING"/one/sysutils_*.dsc "$DEB"
    echo "$output"
    # What remains needs a release location (a watch file, a homepage, upstream metadata) or a
    # request in Debian's bug tracker for the first upload; the one override is the fuzzing
    # corpus's deliberately long line.
    diff <(grep -E '^[EWIPX]: ' <<<"$output" | sed 's/ \[.*//' | sort) - <<'EOF'
I: sysutils source: debian-watch-file-is-missing
P: sysutils source: no-homepage-field
W: sysutils: initial-upload-closes-no-bugs
X: sysutils source: upstream-metadata-file-is-missing
EOF
    [ "$(cat "$SRC/packaging/debian/source/lintian-overrides")" = \
        'sysutils source: very-long-line-length-in-source-file * [tests/fuzz/corpus/account_files/group_long:2]' ]
}

@test "blhc finds the distribution's flags on every compile and link of a serial build" {
    run blhc --all "$PACKAGING/one/build.log"
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    # The package build adds none of the project's own flags.
    ! grep -qE -- '-D_FORTIFY_SOURCE=2.*-D_FORTIFY_SOURCE|-static-libstdc|-U_FORTIFY_SOURCE' \
        "$PACKAGING/one/build.log"
}

@test "hardening-check passes on both programs, control-flow protection aside" {
    mkdir root
    dpkg-deb -x "$DEB" root
    run hardening-check --nocfprotection root/usr/sbin/sysutils-daemon root/usr/bin/sysutils-install
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "two builds, at other paths, umasks and time zones, one without its tests, give the same packages" {
    # The second ran the tests, less those that need the checkout.
    grep -q -- '--label-exclude' "$PACKAGING/two.log"
    grep -qE '^[0-9]+% tests passed' "$PACKAGING/two.log"
    for deb in "$PACKAGING"/one/*.deb; do
        cmp "$deb" "$PACKAGING/other place/two/${deb##*/}"
    done
    # Every file is dated as the changelog's entry is (or SOURCE_DATE_EPOCH, when it is set).
    [ -z "$(dpkg-deb --fsys-tarfile "$DEB" | tar -tv --full-time | awk '{ print $4, $5 }' |
        sort -u | grep -vxF "$(package_date)")" ]
    # The programs name their source files from the top of the tree, not by where it lies.
    mkdir root
    dpkg-deb -x "$(echo "$PACKAGING"/one/sysutils-dbgsym_*.deb)" root
    ! grep -rqF "$PACKAGING" root
}

@test "the packaged manual pages, under their installed names, are clean under mandoc's style lint" {
    mkdir root
    dpkg-deb -x "$DEB" root
    for page in root/usr/share/man/man1/sysutils-install.1.gz root/usr/share/man/man8/sysutils-daemon.8.gz; do
        gzip -dc "$page" >page
        run mandoc -T lint -W style page
        echo "mandoc on $page: $output"
        [ "$status" -eq 0 ]
        [ -z "$output" ]
        # Each has a FILES section, and names the tools it works with.
        grep -qx '\.SH FILES' page
    done
    gzip -dc root/usr/share/man/man8/sysutils-daemon.8.gz >page
    for name in 'pkill (1)' 'logrotate (8)' 'rsyslogd (8)' 'start\\-stop\\-daemon (8)'; do
        grep -qx "\\.BR $name,\\?" page
    done
    gzip -dc root/usr/share/man/man1/sysutils-install.1.gz | grep -q '^\.BR strip (1),'
}
