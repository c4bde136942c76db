# Front door: `make demo` and `make check` do all the set-up on a fresh Debian 12 machine.
JOBS      ?= $(shell nproc)
BUILD     ?= build/release
ASAN      ?= build/asan

.PHONY: all deps build build-asan check test demo clean fuzz
.PHONY: install install-only uninstall deb deb-only

all: build

deps:
	@scripts/install-packages

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)

# Every test, first under the sanitizers, then on the release build; ctest's summary ends the output.
check: build-asan build
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the release build's tests; `make test T=regex` runs the tests whose names match.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(if $(T),-R '$(T)')

demo: build
	@scripts/demo $(BUILD)

# The fuzzers, not part of check: each harness of tests/fuzz runs SECONDS seconds, all at once.
SECONDS ?= 300
fuzz:
	tests/fuzz/run-fuzzers $(SECONDS)

clean:
	rm -rf build

# Installing. The programs are installed under names with PROGRAM_PREFIX in front (default
# "sysutils-": sysutils-install, sysutils-daemon, and their pages), so that they never take the
# place of the system's own install(1) in the PATH; PROGRAM_PREFIX= installs them as plain
# install and daemon. `make install-only` and `make deb-only` use what $(BUILD) already holds.
PREFIX         ?= /usr/local
PROGRAM_PREFIX ?= sysutils-
BINDIR         ?= $(PREFIX)/bin
SBINDIR        ?= $(PREFIX)/sbin
MANDIR         ?= $(PREFIX)/share/man
DEB_DIR        ?= $(BUILD)
install_env = DESTDIR='$(DESTDIR)' PREFIX='$(PREFIX)' BINDIR='$(BINDIR)' SBINDIR='$(SBINDIR)' \
              MANDIR='$(MANDIR)' PROGRAM_PREFIX='$(PROGRAM_PREFIX)'

install: build
	@$(install_env) scripts/install-files install $(BUILD)

install-only:
	@$(install_env) scripts/install-files install $(BUILD)

uninstall:
	@$(install_env) scripts/install-files uninstall

# The Debian package of both programs, installed under /usr with the same names as above.
deb: build
	@PROGRAM_PREFIX='$(PROGRAM_PREFIX)' scripts/make-deb $(BUILD) $(DEB_DIR)

deb-only:
	@PROGRAM_PREFIX='$(PROGRAM_PREFIX)' scripts/make-deb $(BUILD) $(DEB_DIR)
