# Convenience front end over CMake. "make run" builds the release engine and starts it;
# "make test" builds and runs the whole default test suite.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all build run test test-deep test-sanitize test-tsan bench clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVIREO_EVALFILE="$(if $(EVALFILE),$(abspath $(EVALFILE)))" >/dev/null
	cmake --build build -j $(JOBS)

run: build
	./build/vireo

test: build
	cd build && ctest $(CTEST_FLAGS) -LE deep

test-deep: build
	cd build && ctest $(CTEST_FLAGS) -L deep

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVIREO_SANITIZE=address,undefined >/dev/null
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest $(CTEST_FLAGS) -LE deep

# Multi-threaded searches under ThreadSanitizer (suites named Threaded*).
test-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREO_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" \
		ctest $(CTEST_FLAGS) -R '^Threaded'

bench: build
	./build/vireo bench

clean:
	rm -rf build build-san build-tsan
