// Runs the engine binary once with a given standard input and collects its output, with a time limit.
// For whole-session checks (hostile input, command-line use); interactive protocol tests use a driver.
#pragma once

#include <string>
#include <vector>

struct EngineRun {
  int exitCode = -1;      // -1 when the engine did not exit normally (signal or time limit)
  bool timedOut = false;
  std::string out, err;
};

EngineRun run_engine(const std::string& input, const std::vector<std::string>& args = {}, int timeoutMs = 20000);
// The same for another program of the build (a tool).
EngineRun run_program(const std::string& program, const std::string& input, const std::vector<std::string>& args,
                      int timeoutMs);
