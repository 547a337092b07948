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
# WebAssembly (Emscripten, cmake/emscripten.cmake) with its 128-bit vectors for the network's kernels.
VIREO_ARCH_wasm = -msimd128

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

# The WebAssembly build has no -pthread: a page that does not share memory between its workers gives a
# program one thread, on which the program's threads take turns (src/platform/wasm/threads.cpp).
VIREO_THREADS_wasm =
# Its programs: a memory that grows as far as a WebAssembly memory can (4 GiB), where malloc fails
# rather than aborts when the browser grants no more; the main stack of a native thread (8 MiB);
# Asyncify, by which the threads' turns, the console and the tests' child processes wait in the
# JavaScript event loop (the imports named are those of src/platform/wasm/library.js that wait);
# the runtime ended with main, so that Node.js exits with the program's code. The evaluation never
# waits, but it calls the endgame functions through pointers, which Asyncify takes for possible waits:
# instrumented, it and the quiescence search that calls it would cost a tenth of the speed.
VIREO_LINK_wasm = '-sASYNCIFY_REMOVE=[evaluate(*),(anonymous namespace)::evaluate_scale_factor(*)]' -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sINITIAL_MEMORY=64MB -sABORTING_MALLOC=0 -sTOTAL_STACK=8MB -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=1048576 -sASYNCIFY_IMPORTS=[vireo_sleep,vireo_child_read,vireo_child_wait,vireo_child_kill,vireo_child_release] -sEXIT_RUNTIME=1 -sENVIRONMENT=web,worker,node -sEXPORTED_FUNCTIONS=[_main,_malloc,_free,_vireo_console_input,_vireo_console_end]
# The test program, unlike the engine, sees the machine's files (through Node.js).
VIREO_LINK_wasm_tests = -sNODERAWFS=1

# The threaded WebAssembly build, for pages that may share memory between workers: posix threads, each a
# worker with the stack of a native thread; the command loop on a thread of its own (PROXY_TO_PTHREAD),
# so that the page's messages are taken while it waits; two workers ready at the start (the loop and the
# main search thread), so that the engine needs no turn of the event loop to start them. No Asyncify.
VIREO_ARCH_wasm-threads = $(VIREO_ARCH_wasm)
VIREO_THREADS_wasm-threads = -pthread
VIREO_LINK_wasm-threads = -sUSE_PTHREADS=1 -sPROXY_TO_PTHREAD=1 -sPTHREAD_POOL_SIZE=2 -sDEFAULT_PTHREAD_STACK_SIZE=8MB -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sINITIAL_MEMORY=64MB -sABORTING_MALLOC=0 -sTOTAL_STACK=8MB -sEXIT_RUNTIME=1 -sENVIRONMENT=web,worker,node -sEXPORTED_FUNCTIONS=[_main,_malloc,_free,_vireo_console_input,_vireo_console_end]
