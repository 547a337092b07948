// Drives the engine binary over pipes for protocol tests: start it, write lines, read lines with a
// timeout; the process is killed when the driver goes out of scope.
#pragma once

#include <string>
#include <vector>

struct ChildProcess;

struct UciDriver {
  ChildProcess* child = nullptr;
  std::string pending;  // bytes read but not yet returned as a line
  std::vector<std::string> seen;  // every line read so far

  // Starts VIREO_BINARY with the given arguments; standard error is merged into standard output.
  bool start(const std::vector<std::string>& args = {});
  void send(const std::string& line);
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
  // Waits for the process to end; returns its exit code, or -1 on timeout or abnormal end.
  int wait_exit(int timeoutMs);
  void kill_now();
  ~UciDriver();
};

// Timeouts of the protocol tests are generous: sanitizer builds run several times slower.
constexpr int ReplyTimeoutMs = 20000;
