#!/usr/bin/env bats
load helpers

SRC="$BATS_TEST_DIRNAME/../.."

# Runs a target of the top-level Makefile on the build under test, without building.
run_make() {
    # The outer make's flags (a jobserver this make cannot reach) are not for this one.
    run env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s --no-print-directory -C "$SRC" BUILD="$BUILD_DIR" "$@"
}

# The files below directory $1, as relative paths with their permission bits, sorted.
tree() {
    (cd "$1" && find . -type f -printf '%m %P\n' | sort)
}

@test "make install with DESTDIR and PREFIX puts the prefixed programs and pages there, and nothing else" {
    run_make install-only DESTDIR="$TEST_DIR/root" PREFIX=/opt/su
    [ "$status" -eq 0 ]
    diff <(tree root/opt/su) - <<'EOF'
644 share/man/man1/sysutils-install.1
644 share/man/man8/sysutils-daemon.8
755 bin/sysutils-install
755 sbin/sysutils-daemon
EOF
    [ "$(find root -type f | wc -l)" -eq 4 ]
    # The programs are the built ones, stripped of their symbols and debugging information; the
    # build keeps its own.
    for f in bin/sysutils-install:install sbin/sysutils-daemon:daemon; do
        strip --strip-unneeded --remove-section=.comment --remove-section=.note \
            -o expected "$BUILD_DIR/${f#*:}"
        cmp expected "root/opt/su/${f%:*}"
        ! readelf -S "root/opt/su/${f%:*}" | grep -qE '\.debug_|\.symtab'
        readelf -S "$BUILD_DIR/${f#*:}" | grep -q '\.symtab'
    done
    # Each page carries its installed name, and mentions the plain one only in the usage texts
    # it quotes.
    MANWIDTH=80 run man -l root/opt/su/share/man/man1/sysutils-install.1
    [[ "${lines[0]}" == "SYSUTILS-INSTALL(1)"* ]]
    [[ "$output" == *"sysutils-install - put files"* ]]
    [[ "$output" == *"sysutils-install [-bCcpSsUv]"* ]]
    MANWIDTH=80 run man -l root/opt/su/share/man/man8/sysutils-daemon.8
    [[ "${lines[0]}" == "SYSUTILS-DAEMON(8)"* ]]
    [[ "$output" == *"sysutils-daemon [-cfHrS]"* ]]
}

@test "an empty PROGRAM_PREFIX installs the plain names, and make uninstall removes them all" {
    run_make install-only DESTDIR="$TEST_DIR/root" PROGRAM_PREFIX= BINDIR=/b SBINDIR=/sb MANDIR=/m \
        STRIP=
    [ "$status" -eq 0 ]
    diff <(tree root) - <<'EOF'
644 m/man1/install.1
644 m/man8/daemon.8
755 b/install
755 sb/daemon
EOF
    # STRIP= installs the programs as built.
    cmp "$BUILD_DIR/install" root/b/install
    cmp "$SRC/man/install.1" root/m/man1/install.1
    cmp "$SRC/man/daemon.8" root/m/man8/daemon.8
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
    PATH="$TEST_DIR/fakebin:$PATH" run_make install-only PROGRAM_PREFIX= \
        BINDIR="$TEST_DIR/bin" SBINDIR="$TEST_DIR/sbin" MANDIR="$TEST_DIR/man"
    [ "$status" -ne 0 ]
    [[ "$output" == *"belongs to the Debian package other-package"* ]]
    [ "$(cat bin/install)" = original ]
    [ -z "$(ls sbin)" ]
    [ ! -e man ]
    PATH="$TEST_DIR/fakebin:$PATH" run_make uninstall PROGRAM_PREFIX= \
        BINDIR="$TEST_DIR/bin" SBINDIR="$TEST_DIR/sbin" MANDIR="$TEST_DIR/man"
    [ "$status" -ne 0 ]
    [ "$(cat bin/install)" = original ]
}

@test "make deb makes a package of the prefixed files that depends on the libraries they load" {
    # The sanitizer build loads its run-time libraries; the package is made from the release build.
    [ "${SANITIZED:-0}" != 1 ] || skip "packages are made from the release build"
    run_make deb-only DEB_DIR="$TEST_DIR" DEB_MAINTAINER="Test Maintainer <maintainer@example.org>"
    [ "$status" -eq 0 ]
    deb=${lines[${#lines[@]}-1]}
    [ -f "$deb" ]
    [ "$(dpkg-deb -f "$deb" Package)" = sysutils ]
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "Test Maintainer <maintainer@example.org>" ]
    diff <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort) - <<'EOF'
-rw-r--r-- ./usr/share/doc/sysutils/README.md
-rw-r--r-- ./usr/share/doc/sysutils/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/sysutils/copyright
-rw-r--r-- ./usr/share/doc/sysutils/examples/example.init
-rw-r--r-- ./usr/share/doc/sysutils/examples/example.logrotate
-rw-r--r-- ./usr/share/doc/sysutils/examples/example.service
-rw-r--r-- ./usr/share/lintian/overrides/sysutils
-rw-r--r-- ./usr/share/man/man1/sysutils-install.1.gz
-rw-r--r-- ./usr/share/man/man8/sysutils-daemon.8.gz
-rwxr-xr-x ./usr/bin/sysutils-install
-rwxr-xr-x ./usr/sbin/sysutils-daemon
EOF
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/sysutils-install.1.gz | gzip -dc |
        grep -q '^\.TH SYSUTILS-INSTALL 1 '
    # The recipes name the programs as the package installs them.
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sysutils/examples/example.service |
        grep -q '^ExecStart=/usr/sbin/sysutils-daemon '
    # The strip program of -s, and a receiver of what -S and -l send.
    [ "$(dpkg-deb -f "$deb" Recommends)" = binutils ]
    [ "$(dpkg-deb -f "$deb" Suggests)" = system-log-daemon ]
    # The licence, in the machine-readable form, with the text of the LICENSE file.
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sysutils/copyright)
    grep -qx 'License: Expat' <<<"$copyright"
    grep -qx 'Copyright: 2026 The daemon and install authors' <<<"$copyright"
    diff <(sed -n '/^Permission/,$p' "$SRC/LICENSE") \
         <(sed -n '/^ Permission/,$p' <<<"$copyright" | sed -e 's/^ //' -e 's/^\.$//')
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # Every library that a binary loads is there through the package that provides it ...
    for lib in $(objdump -p "$BUILD_DIR/daemon" "$BUILD_DIR/install" | awk '$1 == "NEEDED" { print $2 }' | sort -u); do
        path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib { print $NF; exit }')
        [ -n "$path" ]
        pkg=$({ dpkg-query -S "$path" || dpkg-query -S "$(readlink -f "$path")"; } 2>/dev/null |
              sed 's/:.*//' | head -n 1)
        echo "$lib -> $pkg"
        [[ ", $depends" == *", $pkg "* || ", $depends," == *", $pkg,"* ]]
    done
    # ... the installer's digests come from Nettle, and the C++ run time is linked in statically.
    [[ "$depends" == *libnettle8* && "$depends" != *libmd* ]]
    [[ "$depends" != *libstdc++* && "$depends" != *libgcc* ]]
}

@test "lintian finds no error and no warning in the package that make deb makes" {
    [ "${SANITIZED:-0}" != 1 ] || skip "packages are made from the release build"
    unset DEB_MAINTAINER    # the package's own Maintainer field
    run_make deb-only DEB_DIR="$TEST_DIR"
    [ "$status" -eq 0 ]
    deb=${lines[${#lines[@]}-1]}
    # Every level, the pedantic and experimental tags included; lintian's temporary files go to
    # a directory of the test's own.
    mkdir tmp
    TMPDIR="$TEST_DIR/tmp" run lintian --info --pedantic --display-experimental \
        --fail-on error,warning,info,pedantic "$deb"
    [ "$status" -eq 0 ]
    [ -z "$(grep -E '^[EWIPX]: ' <<<"$output")" ]
    # The hardening that lintian checks is there in both programs.
    for f in "$BUILD_DIR/daemon" "$BUILD_DIR/install"; do
        readelf -d "$f" | grep -q 'FLAGS_1.*NOW.*PIE'
        readelf -lW "$f" | grep -q GNU_RELRO
        nm -D "$f" | grep -q '__[a-z]*_chk@'
        nm -D "$f" | grep -q __stack_chk_fail
    done
}

@test "the packaged manual pages, under their installed names, are clean under mandoc's style lint" {
    [ "${SANITIZED:-0}" != 1 ] || skip "packages are made from the release build"
    run_make deb-only DEB_DIR="$TEST_DIR"
    [ "$status" -eq 0 ]
    deb=${lines[${#lines[@]}-1]}
    mkdir root
    dpkg-deb -x "$deb" root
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

@test "two packages made from the same commit are the same, byte for byte" {
    [ "${SANITIZED:-0}" != 1 ] || skip "packages are made from the release build"
    # Two runs on the same build, with other temporary directories and another umask.
    mkdir tmp1 tmp2
    TMPDIR="$TEST_DIR/tmp1" run_make deb-only DEB_DIR="$TEST_DIR/one"
    [ "$status" -eq 0 ]
    sleep 1
    (umask 002 && TMPDIR="$TEST_DIR/tmp2" run_make deb-only DEB_DIR="$TEST_DIR/two" && [ "$status" -eq 0 ])
    cmp one/*.deb two/*.deb
    # Every file is dated by the last commit (outside a git checkout, by the newest source).
    if when=$(git -c safe.directory='*' -C "$SRC" log -1 --format=%ct 2>/dev/null); then
        [ -z "$(dpkg-deb --fsys-tarfile one/*.deb | tar -tv --full-time | awk '{ print $4, $5 }' |
            sort -u | grep -v "^$(date -u -d "@$when" '+%Y-%m-%d %H:%M:%S')\$")" ]
    fi
    # The programs name their source files from the top of the tree, not by where it lies.
    ! grep -qF "$(cd "$SRC" && pwd)" "$BUILD_DIR/daemon" "$BUILD_DIR/install"
}

@test "the package built twice, from the checkout and from a copy at another path, is the same" {
    [ "${SANITIZED:-0}" != 1 ] || skip "packages are made from the release build"
    git -c safe.directory='*' -C "$SRC" rev-parse --git-dir >/dev/null 2>&1 ||
        skip "needs a git checkout"
    mkdir tmp
    TMPDIR="$TEST_DIR/tmp" JOBS=4 run "$SRC/scripts/check-reproducible" "$TEST_DIR/work"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "${lines[${#lines[@]}-1]}" == "reproducible: "*" are the same" ]]
}
