# Front door: `make demo` and `make check` do all the set-up on a fresh Debian 12 machine.
JOBS      ?= $(shell nproc)
BUILD     ?= build/release
ASAN      ?= build/asan

.PHONY: all deps build build-asan check test demo clean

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

clean:
	rm -rf build
