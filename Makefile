# Convenience front end over CMake. "make run" builds the release engine and starts it;
# "make test" builds and runs the whole default test suite.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all build run test test-deep test-sanitize test-tsan fuzz bench clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build -j $(JOBS)

run: build
	./build/vireo

test: build
	cd build && ctest $(CTEST_FLAGS) -LE deep
	@tests/show-skipped.sh build

test-deep: build
	cd build && ctest $(CTEST_FLAGS) -L deep
	@tests/show-skipped.sh build

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVIREO_SANITIZE=address,undefined >/dev/null
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest $(CTEST_FLAGS) -LE deep
	@tests/show-skipped.sh build-san

# Multi-threaded searches under ThreadSanitizer (suites named Threaded*).
test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREO_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" \
		ctest $(CTEST_FLAGS) -R '^Threaded'

# libFuzzer targets (clang with AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/), each
# run for FUZZ_SECONDS seconds from its seed corpus in fuzz/corpus/; fails on any crash, leak or hang.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
FUZZ_TARGETS = fuzz_uci fuzz_tablebase
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DVIREO_SANITIZE=address,undefined -DVIREO_FUZZ=ON -DVIREO_BUILD_TESTS=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	./build/vireo bench

clean:
	rm -rf build build-san build-tsan build-fuzz
