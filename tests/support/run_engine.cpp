// One whole run of the engine with its standard streams in scratch files, through the child processes
// of the platform layer.
#include "support/run_engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace {

// Only builds a name and creates no file. The process id separates test processes running at once,
// the counter separates calls within one: a first run gets names ending in 0_in, 1_out and 2_err.
std::string temp_path(const char* tag) {
  static int counter = 0;
  char name[128];
  std::snprintf(name, sizeof name, "vireo_run_%ld_%d_%s", current_process_id(), counter++, tag);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path(".") : dir).append(name).string();
}

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

EngineRun run_engine(const std::string& input, const std::vector<std::string>& args, int timeoutMs) {
  return run_program(VIREO_BINARY, input, args, timeoutMs);
}

EngineRun run_program(const std::string& program, const std::string& input, const std::vector<std::string>& args,
                      int timeoutMs) {
  EngineRun result;
  std::string inPath = temp_path("in"), outPath = temp_path("out"), errPath = temp_path("err");
  {
    // The inner scope closes the stream, so the whole input is flushed to disk before the child
    // opens it.
    std::ofstream f(inPath, std::ios::binary);
    f << input;
  }
  std::vector<const char*> argv{program.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ChildProcess* child = child_start_with_files(argv.data(), inPath.c_str(), outPath.c_str(), errPath.c_str());
  // If the start failed, exitCode stays -1 and timedOut false, which tells it apart from a
  // time-out.
  if (child) {
    int code;
    if (child_wait(child, timeoutMs, &code))
      result.exitCode = code;
    else
      result.timedOut = true;
    child_release(child);
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  // The call edits the buffer in place and returns the length to keep; resize drops the leftover
  // tail.
  result.out.resize(child_plain_newlines(result.out.data(), result.out.size()));
  result.err.resize(child_plain_newlines(result.err.data(), result.err.size()));
  std::remove(inPath.c_str()), std::remove(outPath.c_str()), std::remove(errPath.c_str());
  return result;
}
