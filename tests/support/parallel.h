// Whether the threads of this build run at the same time. In the single-threaded WebAssembly build they
// take turns on one (src/platform/wasm/threads.cpp): a test that spins until another thread acts, or
// starts threads of the standard library, cannot run there and skips with this reason.
#pragma once

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool ThreadsRunAtOnce = false;
#else
constexpr bool ThreadsRunAtOnce = true;
#endif
constexpr const char* ThreadsTakeTurns =
    "this build's threads take turns on one thread: a thread that spins, or a standard-library thread, never lets the others run";
