# Front door: `make demo` and `make check` do all the set-up on a fresh Debian 12 machine.
JOBS      ?= $(shell nproc)
BUILD     ?= build/release
ASAN      ?= build/asan

# $(call q,TEXT) is TEXT quoted for the shell, so that a path with spaces, quotes or any other
# bytes reaches the command as one word, unchanged.
q = '$(subst ','\'',$(1))'

.PHONY: all deps build build-asan check test demo clean fuzz
.PHONY: install install-only uninstall deb deb-only reproducible

all: build

# The Debian packages each target needs, installed when missing (scripts/packages/NAME.txt):
# building needs the build list, the tests add theirs and the package's (they make and lint it),
# the package adds the tools that make and check it. `DEPS=no` skips the step.
DEPS ?= yes
PACKAGE_LISTS = build
check test: PACKAGE_LISTS = build tests deb
deb reproducible: PACKAGE_LISTS = build deb
deps:
ifeq ($(DEPS),yes)
	@scripts/install-packages $(PACKAGE_LISTS:%=scripts/packages/%.txt)
endif

build: deps
	cmake -S . -B $(call q,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(call q,$(BUILD)) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(call q,$(ASAN)) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build $(call q,$(ASAN)) -j $(JOBS)

# Every test, first under the sanitizers, then on the release build; ctest's summary ends the output.
check: build-asan build
	cd $(call q,$(ASAN)) && ctest --output-on-failure -j $(JOBS)
	cd $(call q,$(BUILD)) && ctest --output-on-failure -j $(JOBS)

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

# Installing. The programs are installed under names with PROGRAM_PREFIX in front (default
# "sysutils-": sysutils-install, sysutils-daemon, and their pages), so that they never take the
# place of another program named install or daemon in the PATH; PROGRAM_PREFIX= installs them
# as plain install and daemon. `make install-only` and `make deb-only` use what $(BUILD) holds.
PREFIX         ?= /usr/local
PROGRAM_PREFIX ?= sysutils-
BINDIR         ?= $(PREFIX)/bin
SBINDIR        ?= $(PREFIX)/sbin
MANDIR         ?= $(PREFIX)/share/man
DEB_DIR        ?= $(BUILD)
# The strip program applied to the installed copies; STRIP= installs them as built.
STRIP          ?= strip
install_env = DESTDIR=$(call q,$(DESTDIR)) PREFIX=$(call q,$(PREFIX)) BINDIR=$(call q,$(BINDIR)) \
              SBINDIR=$(call q,$(SBINDIR)) MANDIR=$(call q,$(MANDIR)) \
              PROGRAM_PREFIX=$(call q,$(PROGRAM_PREFIX)) STRIP=$(call q,$(STRIP))

# The programs are installed stripped; $(BUILD) keeps them with their debugging information.
install: build
	@$(install_env) scripts/install-files install $(call q,$(BUILD))

install-only:
	@$(install_env) scripts/install-files install $(call q,$(BUILD))

uninstall:
	@$(install_env) scripts/install-files uninstall

# The Debian package of both programs, installed under /usr with the same names as above.
# DEB_MAINTAINER (in the environment or on the command line) sets its Maintainer field.
deb_env = PROGRAM_PREFIX=$(call q,$(PROGRAM_PREFIX))
deb: build
	@$(deb_env) scripts/make-deb $(call q,$(BUILD)) $(call q,$(DEB_DIR))

deb-only:
	@$(deb_env) scripts/make-deb $(call q,$(BUILD)) $(call q,$(DEB_DIR))

# Builds the package twice from the same commit, in two build trees of different paths, and
# compares the two byte for byte.
reproducible: deps
	@$(deb_env) scripts/check-reproducible $(call q,$(BUILD)-repro)
