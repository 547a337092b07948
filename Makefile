# Convenience front end over CMake. "make run" builds the release engine and starts it;
# "make test" builds and runs the whole default test suite.
#
# Instruction-set variants: "make build ARCH=<name>" builds into build-<name>/, "make test ARCH=<name>"
# builds and runs that variant's tests (under qemu for aarch64, under wine for windows):
#   native (default, into build/, with profile-guided optimisation where the compiler is GCC),
#   x86-64, x86-64-popcnt, x86-64-bmi2, aarch64, windows.
# "make dist" builds every variant and collects the release files in dist/.
# "make EXE=<path> [CXX=<compiler>]" (as distributed-testing workers run it) builds a native engine
# without tests, straight with the compiler, and writes it to <path>.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
ARCH ?= native
VARIANTS = x86-64 x86-64-popcnt x86-64-bmi2 aarch64 windows

ifeq ($(ARCH),native)
BUILD_DIR = build
else
BUILD_DIR = build-$(ARCH)
endif
TOOLCHAIN_aarch64 = cmake/aarch64-linux-gnu.cmake
TOOLCHAIN_windows = cmake/mingw-w64.cmake
TOOLCHAIN = $(TOOLCHAIN_$(ARCH))
# A compiler named on the command line or in the environment is handed to CMake.
ifneq ($(filter command line environment,$(origin CXX)),)
CMAKE_CXX = -DCMAKE_CXX_COMPILER=$(CXX)
endif
# The evaluation network to embed: "make EVALFILE=<file>", else nets/vireo.nnue.
NETFILE = $(if $(EVALFILE),$(abspath $(EVALFILE)),$(CURDIR)/nets/vireo.nnue)
CMAKE_CONFIG = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DVIREO_ARCH=$(ARCH) $(CMAKE_CXX) \
	$(if $(TOOLCHAIN),-DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN)) -DVIREO_EVALFILE="$(if $(EVALFILE),$(abspath $(EVALFILE)))"
# The extra variants' test runs leave out the long suites (the native build runs everything).
VARIANT_TEST_EXCLUDE = -LE deep

# Profile-guided optimisation of the native build (GCC only; other compilers get a plain build): an
# instrumented engine in build-pgo/ runs a short bench whenever a source changed, and the release build
# in build/ reads the profiles, which are copied into its object tree.
PGO_CAPABLE := $(shell $(CXX) --version 2>/dev/null | grep -q 'Free Software Foundation' && echo yes)
PGO_SOURCES := $(shell find src -name '*.cpp' -o -name '*.h') CMakeLists.txt cmake/arch.cmake Makefile
PGO_STAMP = build-pgo/profile.stamp
PGO_BENCH = bench 16 1 10
# The profile run: the bench with the hand-tuned evaluation, then again with the network, so that
# both evaluations' code is optimised as hot.
PGO_RUN = $(1) $(PGO_BENCH) >/dev/null 2>&1 && \
	printf 'setoption name Use NNUE value true\n$(PGO_BENCH)\n' | $(1) >/dev/null 2>&1

.PHONY: all build run test test-deep test-sanitize test-tsan fuzz bench clean dist openbench

ifdef EXE
all: openbench
else
all: build
endif

ifeq ($(ARCH),native)
ifeq ($(PGO_CAPABLE),yes)
$(PGO_STAMP): $(PGO_SOURCES)
	cmake -S . -B build-pgo -DCMAKE_BUILD_TYPE=Release -DVIREO_ARCH=native -DVIREO_PGO=generate \
		-DVIREO_BUILD_TESTS=OFF $(CMAKE_CXX) >/dev/null
	cmake --build build-pgo -j $(JOBS) --target vireo
	find build-pgo -name '*.gcda' -delete
	$(call PGO_RUN,build-pgo/vireo)
	cd build-pgo && find . -name '*.gcda' -exec sh -c 'mkdir -p "../build/$$(dirname "$$1")" && cp "$$1" "../build/$$1"' _ {} \;
	# Objects compiled with the old profiles would otherwise stay: CMake does not see the profiles change.
	find build/CMakeFiles/vireo_lib.dir build/CMakeFiles/vireo.dir -name '*.o' -delete 2>/dev/null || true
	touch $@

build: $(PGO_STAMP)
	$(CMAKE_CONFIG) -DVIREO_PGO=use >/dev/null
	cmake --build build -j $(JOBS)
else
build:
	$(CMAKE_CONFIG) -DVIREO_PGO= >/dev/null
	cmake --build build -j $(JOBS)
endif
else
build:
	@if [ -n "$(TOOLCHAIN)" ] && [ ! -f "$(TOOLCHAIN)" ]; then \
		echo "The $(ARCH) variant needs $(TOOLCHAIN), which is not in this tree yet."; exit 1; fi
	$(CMAKE_CONFIG) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)
endif

run: build
	./$(BUILD_DIR)/vireo

ifeq ($(ARCH),native)
test: build
	cd build && ctest $(CTEST_FLAGS) -LE deep
	@tests/show-skipped.sh build
else
test: build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS) $(VARIANT_TEST_EXCLUDE)
	@tests/show-skipped.sh $(BUILD_DIR)
endif

test-deep: build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS) -L deep
	@tests/show-skipped.sh $(BUILD_DIR)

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
	./$(BUILD_DIR)/vireo bench

# Release files: one engine per variant, named vireo-<version>-<variant>[.exe], with the README and
# the licence. The native build is left out: it is made for this machine only.
VERSION := $(shell sed -n 's/^const char\* const Version = "\(.*\)";/\1/p' src/engine/uci.cpp)
dist:
	rm -rf dist && mkdir -p dist
	for v in $(VARIANTS); do $(MAKE) --no-print-directory build ARCH=$$v || exit 1; done
	# Release files without symbols, each stripped by its own target's tool.
	for v in $(VARIANTS); do \
		case $$v in aarch64) s=aarch64-linux-gnu-strip;; windows) s=x86_64-w64-mingw32-strip;; *) s=strip;; esac; \
		if [ -f build-$$v/vireo.exe ]; then $$s -o dist/vireo-$(VERSION)-$$v.exe build-$$v/vireo.exe || exit 1; \
		else $$s -o dist/vireo-$(VERSION)-$$v build-$$v/vireo || exit 1; fi; done
	cp README.md LICENSE dist/
	@ls -l dist

# Distributed-testing workers: "make -j EXE=<path> [CXX=<compiler>]". Needs only make and the compiler.
OB_DIR = build-openbench
OB_SOURCES := $(filter-out src/core/cpu_check.cpp src/platform/windows/%,$(shell find src -name '*.cpp'))
OB_OBJECTS = $(OB_SOURCES:%.cpp=$(OB_DIR)/%.o)
OB_FLAGS = -std=c++20 -O3 -DNDEBUG -Wall -Wextra -Isrc -march=native -pthread $(OB_PGO)
ifdef EXE
openbench:
ifeq ($(PGO_CAPABLE),yes)
	rm -rf $(OB_DIR)
	$(MAKE) --no-print-directory $(OB_DIR)/vireo OB_PGO=-fprofile-generate
	$(call PGO_RUN,$(OB_DIR)/vireo)
	find $(OB_DIR) -name '*.o' -delete; rm -f $(OB_DIR)/vireo
	$(MAKE) --no-print-directory $(OB_DIR)/vireo "OB_PGO=-fprofile-use -Wno-missing-profile"
else
	$(MAKE) --no-print-directory $(OB_DIR)/vireo
endif
	mkdir -p "$(dir $(EXE))" && cp $(OB_DIR)/vireo "$(EXE)"
endif

$(OB_DIR)/vireo: $(OB_OBJECTS) $(OB_DIR)/cpu_check.o
	$(CXX) $(OB_FLAGS) -o $@ $^

$(OB_DIR)/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(CXX) $(OB_FLAGS) -MMD -MP -c $< -o $@

$(OB_DIR)/src/eval/nnue_embedded.o: OB_FLAGS += -DVIREO_EVALFILE_PATH='"$(NETFILE)"'
$(OB_DIR)/src/eval/nnue_embedded.o: $(NETFILE)

# The processor check is compiled without the instruction-set flags.
$(OB_DIR)/cpu_check.o: src/core/cpu_check.cpp
	@mkdir -p $(dir $@)
	$(CXX) -std=c++20 -O2 -Wall -Wextra -Isrc -c $< -o $@

-include $(OB_OBJECTS:.o=.d)

clean:
	rm -rf build build-san build-tsan build-fuzz build-pgo build-openbench dist $(VARIANTS:%=build-%)
