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
