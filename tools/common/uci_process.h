// A UCI engine run as a child process over pipes, for the tools that drive engines (data generation,
// matches): start, send a line, read lines with a deadline, stop.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/clock.h"

struct UciProcess {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buffer;
};

// Starts the program at path with no arguments; its stderr goes to /dev/null.
bool uci_start(UciProcess* e, const std::string& path);
bool uci_send(UciProcess* e, const std::string& line);
// Reads one line; false on end of output or when the deadline passes.
bool uci_read_line(UciProcess* e, std::string* line, TimePoint deadline);
// Reads until a line starting with prefix; every line read before it goes to onLine when given.
bool uci_wait_for(UciProcess* e, const std::string& prefix, TimePoint deadline, std::string* found = nullptr,
                  void (*onLine)(const std::string&, void*) = nullptr, void* ctx = nullptr);
// Whether the child has exited (reaps it when it has).
bool uci_exited(UciProcess* e);
// Sends "quit", waits up to two seconds, then kills.
void uci_stop(UciProcess* e);

// An option to set on an engine, given on a tool's command line as "Name=Value".
struct EngineOption {
  std::string name, value;
};

// "Name=Value"; the name may contain blanks, the value may be empty.
bool parse_engine_option(const char* s, EngineOption* o);
// Sends "uci" and collects the option names listed before "uciok"; false when "uciok" does not come.
bool read_option_list(UciProcess* e, std::vector<std::string>* names);
// Starts the engine once to check that it offers every option it is to be given (letter case ignored,
// as the protocol does); says on stderr what is wrong, naming the engine by label.
bool engine_offers_options(const std::string& path, const std::vector<EngineOption>& wanted,
                           const std::string& label);
// Sends "setoption" for each option.
void send_engine_options(UciProcess* e, const std::vector<EngineOption>& options);
