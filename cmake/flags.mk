# Every compiler flag of every build, in one place. The Makefile includes this file (for "make EXE=",
# which compiles without CMake) and CMake reads it (cmake/flags.cmake), so it holds only lines
# "NAME = value" and whole-line comments; a value may name an earlier entry as $(NAME).

# Every build, every file.
VIREO_STD = -std=c++20
VIREO_WARNINGS = -Wall -Wextra
VIREO_THREADS = -pthread

# Per build type. Release is the engine that plays and benches; Debug and RelWithDebInfo carry the
# sanitizer builds.
# The engine is compiled and linked for a fixed address (not position-independent): its tables are then
# reached by absolute addresses, one instruction fewer at each lookup (about 5% of bench's instructions,
# docs/speed.md). VIREO_LINK_<type> is added to the link of that build type only.
VIREO_OPT_Release = -O3 -DNDEBUG -fno-pie
VIREO_LINK_Release = -no-pie
VIREO_OPT_Debug = -g
VIREO_OPT_RelWithDebInfo = -O2 -g -DNDEBUG

# Instruction-set variants. Every file of the engine compiles with its variant's flags but the processor
# check (src/core/cpu_check.cpp), which must run on any processor to refuse it. native means
# -mcpu=native on a host that is not x86.
VIREO_ARCH_native = -march=native
VIREO_ARCH_native_other = -mcpu=native
VIREO_ARCH_x86-64 = -march=x86-64 -mtune=generic
VIREO_ARCH_x86-64-popcnt = $(VIREO_ARCH_x86-64) -mpopcnt
VIREO_ARCH_x86-64-bmi2 = $(VIREO_ARCH_x86-64-popcnt) -mbmi -mbmi2 -mavx2
VIREO_ARCH_aarch64 = -march=armv8-a
VIREO_ARCH_windows = $(VIREO_ARCH_x86-64-bmi2)

# The extensions a build checks for at start-up: each pair is the compiler's macro (__NAME__ defined
# to 1 by the flags above) and the name the processor check knows it by.
VIREO_CPU_FEATURES = SSE3:sse3 SSSE3:ssse3 SSE4_1:sse4.1 SSE4_2:sse4.2 POPCNT:popcnt AVX:avx AVX2:avx2 FMA:fma BMI:bmi BMI2:bmi2 AVX512F:avx512f AVX512BW:avx512bw AVX512DQ:avx512dq AVX512VL:avx512vl AVX512CD:avx512cd

# Sanitizers, compiled and linked with: one entry per name of VIREO_SANITIZE ("address,undefined",
# "thread"), and VIREO_SANITIZE_ANY with any of them. Undefined behaviour stops the test at once.
VIREO_SANITIZE_address = -fsanitize=address
VIREO_SANITIZE_undefined = -fsanitize=undefined -fno-sanitize-recover=undefined
VIREO_SANITIZE_thread = -fsanitize=thread
VIREO_SANITIZE_ANY = -fno-omit-frame-pointer -g

# The fuzzing build (clang): coverage for every file, the fuzzer's main for the fuzz targets.
VIREO_FUZZ_COVERAGE = -fsanitize=fuzzer-no-link
VIREO_FUZZ_MAIN = -fsanitize=fuzzer

# Windows programs carry their C++ runtime and thread library, so that vireo.exe needs no DLLs.
VIREO_LINK_windows = -static
