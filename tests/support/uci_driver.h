// The protocol tests drive the engine under test through the tools' UCI driver: this starts it, with
// standard error merged into the output, and the timeouts suit every build.
#pragma once

#include <string>
#include <vector>

#include "common/uci_driver.h"

// Starts VIREO_BINARY with the given arguments.
inline bool start_engine(UciDriver* e, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{VIREO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return e->start(argv, CHILD_ERRORS_MERGED);
}

// Timeouts of the protocol tests are generous: sanitizer builds run several times slower.
constexpr int ReplyTimeoutMs = 20000;

// The engine under test. The WebAssembly one (run by Node.js) searches with one thread, holds tables of
// up to 2047 MiB and sees none of the machine's files: no tablebases, position files or books.
#if defined(__EMSCRIPTEN__)
constexpr bool EngineIsWebAssembly = true;
#else
constexpr bool EngineIsWebAssembly = false;
#endif
constexpr int EngineMaxThreads = EngineIsWebAssembly ? 1 : 128;
constexpr const char* EngineSeesNoFiles = "the WebAssembly engine sees none of the machine's files";
// The thread count to ask the engine under test for where a test wants `wanted` threads but does not
// depend on more than one.
inline int engine_threads(int wanted) { return wanted < EngineMaxThreads ? wanted : EngineMaxThreads; }
