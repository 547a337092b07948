# The front door. Every target hands the build to CMake (CMakeLists.txt) except "make EXE=<path>",
# which compiles the engine itself so that a test worker needs no CMake; both take their compiler
# flags from cmake/flags.mk. docs/building.md describes the builds.
#
#   make run / make test           build the engine for this machine and start it / run the tests
#   make build|test ARCH=<name>    one instruction-set variant, in build-<name>/ (build/ for native):
#                                  native, x86-64, x86-64-popcnt, x86-64-bmi2, aarch64 (tests under
#                                  qemu), windows (tests under wine), wasm (WebAssembly, tests under
#                                  Node.js)
#   make web / web-serve [PORT=8000] / test-web   the page in build-wasm/web/, served on this machine,
#                                  tested in headless Chromium
#   make test-deep / test-sanitize / test-tsan / fuzz / bench / dist / clean
#   make -j EXE=<path> [CXX=<compiler>] [ARCH=<name>] [EVALFILE=<net>]   the engine alone, at <path>
#   TUNE=1 with build, engine, test or EXE=   the tuning build (network mode's search constants as UCI
#                                  options, the "spsa" command), in build-tune/ (build-<name>-tune/)
#
# The targets that use CMake first install what they lack (cmake/deps.sh), as root or with sudo.
include cmake/flags.mk

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure --no-tests=error -j $(JOBS)
ARCH ?= native
VARIANTS = x86-64 x86-64-popcnt x86-64-bmi2 aarch64 windows
# TUNE=1: the tuning build, in a folder of its own so that it never replaces the playing engine.
TUNE ?=
TUNE_ON = $(filter 1 on ON yes true,$(TUNE))
BUILD_DIR = $(if $(filter native,$(ARCH)),build,build-$(ARCH))$(if $(TUNE_ON),-tune)
TOOLCHAIN_aarch64 = cmake/aarch64-linux-gnu.cmake
TOOLCHAIN_windows = cmake/mingw-w64.cmake
TOOLCHAIN_wasm = cmake/emscripten.cmake
TOOLCHAIN_wasm-threads = cmake/emscripten.cmake
TOOLCHAIN = $(TOOLCHAIN_$(ARCH))
# A compiler named on the command line or in the environment is handed to CMake (and checked for).
ifneq ($(filter command line environment,$(origin CXX)),)
CMAKE_CXX = -DCMAKE_CXX_COMPILER=$(CXX)
DEPS_CXX = CXX=$(CXX)
NAMED_CXX = $(CMAKE_CXX)
NAMED_DEPS_CXX = $(DEPS_CXX)
else ifneq ($(filter native x86-64 x86-64-popcnt x86-64-bmi2,$(ARCH)),)
# Otherwise the x86 builds of an x86 Linux machine take FAST_CXX (it searches the same nodes faster,
# docs/building.md), where it is installed or cmake/deps.sh can install it; the sanitizer builds do not.
FAST_CXX = clang++-19
ifneq ($(filter x86_64 amd64,$(shell uname -m)),)
ifdef EXE
# make EXE= installs nothing: it takes FAST_CXX only where it is installed.
ifneq ($(shell command -v $(FAST_CXX)),)
CXX = $(FAST_CXX)
endif
else
# deps.sh tries to install it and says so when it cannot; the compiler is chosen after it ran.
DEPS_CXX = FAST_CXX=$(FAST_CXX)
SHELL_CXX = $$(command -v $(FAST_CXX) >/dev/null && echo $(FAST_CXX) || true)
endif
endif
endif
# The evaluation network to embed: "make EVALFILE=<file>", else nets/vireo.nnue.
NETFILE = $(if $(EVALFILE),$(abspath $(EVALFILE)),$(CURDIR)/nets/vireo.nnue)

# $(call configure,<what the build is for: build or test>) installs what that needs and configures.
# CMake forgets the other -D options when it finds a folder's compiler changed, so such a folder is
# configured afresh: the compiler it was configured with is kept beside its cache.
configure = $(DEPS_CXX) cmake/deps.sh $(1) $(ARCH) && cxx="$(if $(CMAKE_CXX),$(CXX),$(SHELL_CXX))" && \
	if [ "$$(cat $(BUILD_DIR)/vireo-cxx 2>/dev/null)" != "$${cxx:-default}" ]; then rm -f $(BUILD_DIR)/CMakeCache.txt; fi && \
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DVIREO_ARCH=$(ARCH) $${cxx:+-DCMAKE_CXX_COMPILER=$$cxx} \
	$(if $(TOOLCHAIN),-DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN)) -DVIREO_EVALFILE="$(if $(EVALFILE),$(NETFILE))" \
	-DVIREO_TUNE=$(if $(TUNE_ON),ON,OFF) >/dev/null && echo "$${cxx:-default}" >$(BUILD_DIR)/vireo-cxx

.PHONY: all build engine run test test-deep test-sanitize test-tsan fuzz bench dist clean exe web web-serve test-web

ifdef EXE
all: exe
else
all: build
endif

# Everything: the engine, its tools and (with GoogleTest present) the tests.
build:
	$(call configure,build)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The engine alone.
engine:
	$(call configure,build)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vireo

run: engine
	./$(BUILD_DIR)/vireo

bench: engine
	./$(BUILD_DIR)/vireo bench

# The windows tests run in one wine session of their own (tests/wine-session.sh), its prefix in the
# build folder.
TEST_SESSION_windows = $(CURDIR)/tests/wine-session.sh $(CURDIR)/$(BUILD_DIR)/wine-prefix
TEST_SESSION = $(TEST_SESSION_$(ARCH))

# The default suite leaves out the long tests (labelled deep), which "make test-deep" runs.
test:
	$(call configure,test)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && $(TEST_SESSION) ctest $(CTEST_FLAGS) -LE deep
	@tests/show-skipped.sh $(BUILD_DIR)

test-deep:
	$(call configure,test)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && $(TEST_SESSION) ctest $(CTEST_FLAGS) -L deep
	@tests/show-skipped.sh $(BUILD_DIR)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(NAMED_DEPS_CXX) cmake/deps.sh test
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVIREO_SANITIZE=address,undefined $(NAMED_CXX) >/dev/null
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest $(CTEST_FLAGS) -LE deep
	@tests/show-skipped.sh build-san

# Multi-threaded searches under ThreadSanitizer (suites named Threaded*).
test-tsan:
	$(NAMED_DEPS_CXX) cmake/deps.sh test
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREO_SANITIZE=thread $(NAMED_CXX) >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" \
		ctest $(CTEST_FLAGS) -R '^Threaded'

# libFuzzer targets (clang with AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/), each
# run for FUZZ_SECONDS seconds from its seed corpus in fuzz/corpus/; fails on any crash, leak or hang.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
FUZZ_TARGETS = fuzz_uci fuzz_tablebase
fuzz:
	CXX=$(FUZZ_CXX) cmake/deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DVIREO_SANITIZE=address,undefined -DVIREO_FUZZ=ON -DVIREO_BUILD_TESTS=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Release files: one engine per variant, named vireo-<version>-<variant>[.exe], with the README and
# the licence. The native build is left out: it is made for this machine only.
VERSION := $(shell sed -n 's/^const char\* const Version = "\(.*\)";/\1/p' src/engine/uci.cpp)
dist:
	rm -rf dist && mkdir -p dist
	for v in $(VARIANTS); do $(MAKE) --no-print-directory engine ARCH=$$v || exit 1; done
	# Release files without symbols, each stripped by its own target's tool.
	for v in $(VARIANTS); do \
		case $$v in aarch64) s=aarch64-linux-gnu-strip;; windows) s=x86_64-w64-mingw32-strip;; *) s=strip;; esac; \
		if [ -f build-$$v/vireo.exe ]; then $$s -o dist/vireo-$(VERSION)-$$v.exe build-$$v/vireo.exe || exit 1; \
		else $$s -o dist/vireo-$(VERSION)-$$v build-$$v/vireo || exit 1; fi; done
	cp README.md LICENSE dist/
	@ls -l dist

# The page (web/): the WebAssembly engines (one thread, and threads for pages that may share memory) and
# the page's packages (installed by npm as web/package-lock.json locks them), assembled in
# build-wasm/web/ for any static file server.
WEB_PAGE = build-wasm/web
PORT ?= 8000
web:
	$(MAKE) --no-print-directory engine ARCH=wasm
	$(MAKE) --no-print-directory engine ARCH=wasm-threads
	cmake/deps.sh web
	# npm ci again only when the lock file is newer than what it installed.
	cd web && if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; \
		then npm ci --no-audit --no-fund; fi
	node web/build.mjs build-wasm $(WEB_PAGE) build-wasm-threads

web-serve: web
	node web/serve.mjs $(WEB_PAGE) $(PORT)

# The page in headless Chromium; a screenshot at the end of each test in build-wasm/web-test/.
test-web: web
	cmake/deps.sh test-web
	VIREO_WEB_PAGE=$(CURDIR)/$(WEB_PAGE) VIREO_WEB_SHOTS=$(CURDIR)/build-wasm/web-test node --test web/test/

clean:
	rm -rf build build-tune build-san build-tsan build-fuzz build-exe build-wasm build-wasm-threads dist $(VARIANTS:%=build-%) $(VARIANTS:%=build-%-tune)

# "make -j EXE=<path> [CXX=<compiler>]", as test workers run it: the engine compiled straight with the
# compiler, with the flags CMake uses for the same variant (a test compares the two). It needs GNU make
# and the compiler, nothing else: no CMake, no GoogleTest, of the shell's tools only mkdir, cp and cat.
ifdef EXE
EXE_DIR = build-exe
EXE_MACHINE := $(shell $(CXX) -dumpmachine)
EXE_X86 := $(filter x86_64-% amd64-% i686-% i386-%,$(EXE_MACHINE))
EXE_PLATFORM := $(if $(findstring mingw,$(EXE_MACHINE))$(findstring windows,$(EXE_MACHINE)),windows,linux)
ifeq ($(ARCH)$(EXE_X86),native)
EXE_ARCH_FLAGS = $(VIREO_ARCH_native_other)
else
EXE_ARCH_FLAGS = $(VIREO_ARCH_$(ARCH))
endif
ifeq ($(ARCH),wasm)
$(error ARCH=wasm needs emscripten's runtime and is built with CMake only: make build ARCH=wasm)
endif
ifeq ($(strip $(EXE_ARCH_FLAGS)),)
$(error Unknown ARCH '$(ARCH)': use native, x86-64, x86-64-popcnt, x86-64-bmi2, aarch64 or windows)
endif
# The extensions the flags let the compiler use, which the processor check requires at start-up.
EXE_MACROS := $(if $(EXE_X86),$(shell $(CXX) $(EXE_ARCH_FLAGS) -dM -E -x c++ - </dev/null))
EXE_CPU_NEEDS := $(strip $(foreach p,$(VIREO_CPU_FEATURES),\
	$(if $(filter __$(word 1,$(subst :, ,$p))__,$(EXE_MACROS)),$(word 2,$(subst :, ,$p)))))

EXE_BASE_FLAGS = $(VIREO_STD) $(VIREO_WARNINGS) $(VIREO_OPT_Release) $(VIREO_THREADS) $(if $(TUNE_ON),-DVIREO_TUNE) -Isrc
EXE_LINK_FLAGS = $(VIREO_OPT_Release) $(VIREO_LINK_Release) $(VIREO_THREADS) $(if $(filter windows,$(EXE_PLATFORM)),$(VIREO_LINK_windows))
# The sources CMake takes: every .cpp under src/, of the platform folders only this system's.
rwildcard = $(foreach d,$(wildcard $(1:=/*)),$(call rwildcard,$d,$2) $(filter $2,$d))
EXE_ALL_SOURCES := $(call rwildcard,src,%.cpp)
EXE_SOURCES := $(filter-out src/platform/%,$(EXE_ALL_SOURCES)) $(wildcard src/platform/*.cpp) \
	$(wildcard src/platform/$(EXE_PLATFORM)/*.cpp)
EXE_OBJECTS = $(EXE_SOURCES:%.cpp=$(EXE_DIR)/%.o)
EXE_PROGRAM = $(EXE_DIR)/vireo$(if $(filter windows,$(EXE_PLATFORM)),.exe)

# Objects of another compiler or other flags must not survive into this build: every object depends
# on a file that names both and that changes only when they do.
EXE_SIGNATURE = $(CXX) $(EXE_BASE_FLAGS) $(EXE_ARCH_FLAGS) needs $(EXE_CPU_NEEDS) net $(NETFILE)
ifneq ($(shell cat $(EXE_DIR)/signature 2>/dev/null),$(strip $(EXE_SIGNATURE)))
$(shell mkdir -p $(EXE_DIR) && echo '$(strip $(EXE_SIGNATURE))' >$(EXE_DIR)/signature)
endif

exe: $(EXE_PROGRAM)
	@mkdir -p "$(dir $(EXE))"
	cp $(EXE_PROGRAM) "$(EXE)"

$(EXE_PROGRAM): $(EXE_OBJECTS)
	$(CXX) $(EXE_LINK_FLAGS) -o $@ $^

$(EXE_DIR)/%.o: %.cpp $(EXE_DIR)/signature
	@mkdir -p $(dir $@)
	$(CXX) $(EXE_FLAGS) -MMD -MP -c $< -o $@

EXE_FLAGS = $(EXE_BASE_FLAGS) $(EXE_ARCH_FLAGS)
# The processor check runs before any code built with the variant's flags, so it has none of them.
$(EXE_DIR)/src/core/cpu_check.o: EXE_FLAGS = $(EXE_BASE_FLAGS) -DVIREO_CPU_NEEDS='"$(EXE_CPU_NEEDS)"'
$(EXE_DIR)/src/eval/nnue_embedded.o: EXE_FLAGS += -DVIREO_EVALFILE_PATH='"$(NETFILE)"'
$(EXE_DIR)/src/eval/nnue_embedded.o: $(NETFILE)

-include $(EXE_OBJECTS:.o=.d)
endif
