// A UCI engine run as a child process, for the tools that drive engines (matches, data generation)
// and the protocol tests: start it, send lines, read lines with time limits, stop or kill it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct UciDriver {
  ChildProcess* child = nullptr;
  std::string pending;  // bytes read but not yet returned as a line

  // Starts argv[0] with the arguments after it; standard error joins the output or is discarded.
  bool start(const std::vector<std::string>& argv, ChildErrors errors = CHILD_ERRORS_MERGED);
  // False when the engine no longer reads its input.
  bool send(const std::string& line);
  // Closes the engine's standard input (end of input).
  void close_input();
  // Next line without its newline; false on timeout or end of output.
  bool read_line(std::string* line, int timeoutMs);
  // Reads until a line starting with prefix arrives; returns it in *line. Lines read on the way are
  // appended to *before when given.
  bool expect(const std::string& prefix, int timeoutMs, std::string* line = nullptr,
              std::vector<std::string>* before = nullptr);
  // True when no line starting with prefix arrives within timeoutMs.
  bool silent(const std::string& prefix, int timeoutMs);
  // Waits for the process to end, reading its output meanwhile so that it never blocks on a full
  // pipe; returns its exit code, or -1 on timeout or abnormal end.
  int wait_exit(int timeoutMs);
  // Whether the process has ended.
  bool exited();
  // Sends "quit" and closes the input, waits up to two seconds for the end, then kills.
  void stop();
  void kill_now();
  ~UciDriver();
};

// What an engine said while it searched: its move and the last report of its first PV line.
struct SearchReport {
  std::string bestmove;
  bool scored = false;  // a score came
  bool mate = false;    // value counts moves to mate (negative when mated), else centipawns
  int value = 0;
  int depth = 0, seldepth = 0;
  int64_t nodes = 0;
};

// Reads one "info" line into *r; false (and *r unchanged) when it reports no score of the first PV
// line. Depth, selective depth and nodes are taken as far as the line gives them.
bool parse_info_line(const std::string& line, SearchReport* r);
// Reads the engine's lines until "bestmove" (true) or until timeoutMs has passed or the output ends
// (false), keeping in *r what the info lines and the bestmove line said.
bool read_search(UciDriver* e, int timeoutMs, SearchReport* r);

// An option to set on an engine, given on a tool's command line as "Name=Value".
struct EngineOption {
  std::string name, value;
};

// "Name=Value"; the name may contain blanks, the value may be empty. Both are kept as the engine reads
// them from the setoption line: the name without the blanks around it, the value without those before
// it (an empty value is the engine's "<empty>"). A control character (a newline would end the
// setoption line and start a command of its own) is refused. On false, *why (when given) says what is
// wrong, for the caller to put after its flag's name.
bool parse_engine_option(const char* s, EngineOption* o, const char** why = nullptr);
// Whether two option names are one to the engine: letter case is ignored, as the protocol does.
bool same_option_name(const std::string& a, const std::string& b);
// Sends "uci" and collects the option names listed before "uciok", and the "id name" when idName is
// given; false when "uciok" does not come, or soon after *stop turns non-zero (where given).
bool read_option_list(UciDriver* e, std::vector<std::string>* names, std::string* idName = nullptr,
                      const std::atomic<int>* stop = nullptr);
// Starts the engine once to check that it starts, answers "uci" and offers every option it is to be
// given (letter case ignored, as the protocol does), and takes each value (the engine says nothing
// between the setoption and "readyok" but "info"); on false *why says what is wrong, naming the
// engine by label (a stop signal during the check is the caller's to tell from a fault).
bool engine_offers_options(const std::string& path, const std::vector<EngineOption>& wanted,
                           const std::string& label, std::string* why, const std::atomic<int>* stop = nullptr);
// The "setoption" line that gives the engine the option.
std::string setoption_line(const EngineOption& o);
// Sends "setoption" for each option.
void send_engine_options(UciDriver* e, const std::vector<EngineOption>& options);
