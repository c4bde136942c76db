# Front door: `make demo` and `make check` do all the set-up on a fresh Debian 12 machine.
JOBS      ?= $(shell nproc)
BUILD     ?= build/release
ASAN      ?= build/asan

# $(call q,TEXT) is TEXT quoted for the shell, so that a path with spaces, quotes or any other
# bytes reaches the command as one word, unchanged.
q = '$(subst ','\'',$(1))'

.PHONY: all deps build build-asan check test demo clean fuzz
.PHONY: install install-only uninstall deb reproducible deb-chroot

all: build

# The Debian packages each target needs, installed when missing (scripts/packages/NAME.txt):
# building needs the build list, the tests add theirs and the package's (they build and lint the
# package), the package adds the tools that build and check it. `DEPS=no` skips the step, and a
# package build (which sets DEB_BUILD_ARCH) never installs anything.
DEPS ?= yes
ifdef DEB_BUILD_ARCH
override DEPS := no
endif
PACKAGE_LISTS = build
check test: PACKAGE_LISTS = build tests deb
deb reproducible: PACKAGE_LISTS = build tests deb
deb-chroot: PACKAGE_LISTS = build deb chroot
deps:
ifeq ($(DEPS),yes)
	@scripts/install-packages $(PACKAGE_LISTS:%=scripts/packages/%.txt)
endif

# Where and under which names `make install` puts the programs: the programs and their pages get
# PROGRAM_PREFIX in front (default "sysutils-": sysutils-install, sysutils-daemon), so that they
# never take the place of another program named install or daemon in the PATH; PROGRAM_PREFIX=
# installs them as plain install and daemon. They are settings of the build tree, given to every
# configure of $(BUILD).
PREFIX         ?= /usr/local
PROGRAM_PREFIX ?= sysutils-
BINDIR         ?= $(PREFIX)/bin
SBINDIR        ?= $(PREFIX)/sbin
MANDIR         ?= $(PREFIX)/share/man
# The tests are built only for the targets that run them, so that building needs only the build
# list (GoogleTest and bats come with the tests' list).
TESTING         = OFF
check test: TESTING = ON
configure = cmake -S . -B $(call q,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(TESTING) \
            -DCMAKE_INSTALL_PREFIX=$(call q,$(PREFIX)) -DPROGRAM_PREFIX=$(call q,$(PROGRAM_PREFIX)) \
            -DCMAKE_INSTALL_BINDIR=$(call q,$(BINDIR)) -DCMAKE_INSTALL_SBINDIR=$(call q,$(SBINDIR)) \
            -DCMAKE_INSTALL_MANDIR=$(call q,$(MANDIR))

build: deps
	$(configure)
	cmake --build $(call q,$(BUILD)) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(call q,$(ASAN)) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build $(call q,$(ASAN)) -j $(JOBS)

# Every test, first under the sanitizers, then on the release build; ctest's summary ends each
# run's output. The last step fails when the tests left the machine changed: an account of theirs,
# a changed backup of the account files, a mount or a loop device.
# SUITE_RUN names this run (make's pid) in what its tests attach.
check: export SUITE_RUN := $(shell echo $$PPID)
check: build-asan build
	@scripts/machine-state save $(call q,$(BUILD)/machine-state)
	cd $(call q,$(ASAN)) && ctest --output-on-failure -j $(JOBS)
	cd $(call q,$(BUILD)) && ctest --output-on-failure -j $(JOBS)
	@scripts/machine-state compare $(call q,$(BUILD)/machine-state)

# Only the release build's tests; `make test T=regex` runs the tests whose names match.
test: build
	cd $(call q,$(BUILD)) && ctest --output-on-failure -j $(JOBS) $(if $(T),-R $(call q,$(T)))

demo: build
	@scripts/demo $(call q,$(BUILD))

# The fuzzers, not part of check: each harness of tests/fuzz runs SECONDS seconds, all at once.
SECONDS ?= 300
fuzz:
	tests/fuzz/run-fuzzers $(SECONDS)

clean:
	rm -rf build

# Installing, through CMake's install rules; DESTDIR (default empty) goes in front of every path.
# The programs are installed stripped by STRIP (default strip; STRIP= installs them as built),
# $(BUILD) keeps them with their debugging information. `make install-only` and `make uninstall`
# use what $(BUILD) holds, configured anew with the settings above.
STRIP          ?= strip
install_env = DESTDIR=$(call q,$(DESTDIR)) STRIP=$(call q,$(STRIP))

install: build
	@$(install_env) scripts/install-files install $(call q,$(BUILD))

install-only uninstall:
	@$(configure) >/dev/null
	@$(install_env) scripts/install-files $(subst -only,,$@) $(call q,$(BUILD))

# The Debian package, built from the sources as a distribution builds it: the tree as git has it
# (the working tree's changes to tracked files included) exported into build/deb/ with
# packaging/debian/ as its debian/, then dpkg-buildpackage there; nothing is written outside
# build/. DEB_MAINTAINER sets its Maintainer field; DEB_BUILD_OPTIONS (nocheck, parallel=N) is
# dpkg-buildpackage's own.
DEB_DIR ?= build/deb
deb: deps
	@scripts/export-source $(call q,$(DEB_DIR)) >/dev/null
	cd $(call q,$(DEB_DIR))/sysutils-* && dpkg-buildpackage -us -uc -b -J$(JOBS)

# Builds the package twice, at two paths, under other umasks and time zones, the second without
# its tests, and compares the two byte for byte.
reproducible: deps
	@scripts/check-reproducible build/reproducible

# As root: a clean Debian 12 chroot made in a private mount namespace, the source package built
# there by an ordinary account of the chroot's own, its autopkgtests run there; all gone at the
# end. Not part of check.
deb-chroot: deps
	@scripts/deb-chroot build/deb-chroot
